// Cost of prosody and audio-quality detection for one 10 s read sentence of
// 25 words, step by step, on one core.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/option.h"
#include "postprocess/detection/audio_info.h"
#include "postprocess/detection/contours.h"
#include "postprocess/detection/detectors.h"
#include "postprocess/detection/pre_detection.h"
#include "postprocess/pitch/pitcher.h"
#include "testkit/prosody_sentence.h"
#include "testkit/svm_toys.h"

namespace {

using namespace pev;
using namespace pev::post;

// Input shared by the benchmarks: the sentence, its amplified span, pitch and energy tracks, and
// detectors loaded with toy models. The constructor's order matters, since the tracks need the
// amplified span and the detectors need a filled option. The detectors are handed the addresses of
// option and durations, which are declared before them and so are destroyed after them.
struct Fixture {
  Fixture() : take(testdata::prosody_sentence(25, 10.0, 3)) {
    PreDetection::amplify_wav_data(amplified, take.samples, peak, 32767, false);
    start = take.sentence.start_time;
    // Times are in frames of 160 samples, 10 ms at 16 kHz, so frame 100 begins at sample 16000.
    // The span's first sample is therefore frame `start`, the offset that detect passes along with
    // the tracks.
    span.assign(amplified.begin() + start * 160, amplified.begin() + take.last_frame * 160);
    const uint64_t count = span.size();
    PreDetection::get_energy_by_wav(energy, span.data(), count);
    // Pitch tracking gets its own samples and peak, so span and peak keep their amplified values
    // for the benchmarks that start from them.
    std::vector<int16_t> copy = span;
    int16_t p = peak;
    PreDetection::get_pitch_by_wav(pitch, copy, p);
    // Toy models in a scratch folder, removed again when the fixture goes.
    folder = std::filesystem::temp_directory_path() / ("pev_prosody_bench_" + std::to_string(::getpid()));
    // The process id in the folder name keeps two runs at the same time from sharing model files.
    std::filesystem::create_directories(folder);
    option.option_dir = folder.string();
    std::vector<std::string> lines;
    std::string error;
    testdata::write_detector_models(folder.string(), lines, error);
    for (const std::string& line : lines) {
      // Splits at the first '=', so a value may itself contain one.
      const size_t eq = line.find('=');
      option.get_value(line.substr(0, eq), line.substr(eq + 1));
    }
    durations = {{"ae", {0.1f, 0.0016f}}, {"ih", {0.08f, 0.0009f}}, {"k", {0.05f, 0.0004f}}};
    tone = std::make_unique<EvalTone>(&option, &durations, nullptr, nullptr);
    stress = std::make_unique<EvalStress>(&option, &durations, nullptr, nullptr);
    // A second stress detector with the same arguments; detect runs both, so the cost of stress
    // counts twice per word.
    stress_sent = std::make_unique<EvalStress>(&option, &durations, nullptr, nullptr);
    lexical = std::make_unique<EvalLexicalStress>(&option, &durations, nullptr, nullptr);
    sense = std::make_unique<EvalSense>(&option, &durations, nullptr, nullptr);
    linking = std::make_unique<EvalLinking>(&option, &durations, nullptr, nullptr);
  }
  ~Fixture() {
    // The error_code overload reports failure without throwing a filesystem error, which would end
    // the program if it left a destructor. A folder that can't be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // Runs four detectors on each word and two on each pair of neighbours: 4 x 25 + 2 x 24 = 148
  // calls for 25 words. Results go into words, so callers pass a copy of the fixture's list.
  void detect(std::vector<WordInfo>& words, FeatureMap& features) const {
    for (size_t i = 0; i < words.size(); ++i) {
      tone->process(features, words[i], pitch, start);
      stress->process(features, words[i], pitch, energy, start);
      stress_sent->process(features, words[i], pitch, energy, start);
      lexical->process(features, words[i], pitch, energy, start);
      // The last word has no right neighbour, so the pair detectors skip it.
      if (i + 1 < words.size()) {
        sense->process(features, words[i], words[i + 1], energy, start);
        linking->process(features, words[i], words[i + 1], energy, start);
      }
    }
  }
  testdata::ProsodySentence take;
  std::vector<int16_t> amplified, span;
  int16_t peak = 0;
  int start = 0;
  Track pitch, energy;
  std::filesystem::path folder;
  Option option;
  PhoneDurationTable durations;
  std::unique_ptr<EvalTone> tone;
  std::unique_ptr<EvalStress> stress, stress_sent;
  std::unique_ptr<EvalLexicalStress> lexical;
  std::unique_ptr<EvalSense> sense;
  std::unique_ptr<EvalLinking> linking;
};

const Fixture& fixture() {
  // Built once, on first use. The benchmarks call this before their timed loop, so the set-up is
  // not part of any measurement.
  static const Fixture f;
  return f;
}

void BM_Amplify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // Created inside the loop, so the allocation of the output is timed as well.
    std::vector<int16_t> out;
    int16_t peak = 0;
    PreDetection::amplify_wav_data(out, f.take.samples, peak, 32767, false);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Amplify)->Unit(benchmark::kMillisecond);

void BM_PitchTrack(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // The tracker is given writable samples, so each pass starts from a fresh copy, whose cost is
    // included.
    std::vector<int16_t> samples = f.span;
    int16_t peak = f.peak;
    Track pitch;
    PreDetection::get_pitch_by_wav(pitch, samples, peak);  // well voiced: tracked once
    benchmark::DoNotOptimize(pitch.data());
  }
}
BENCHMARK(BM_PitchTrack)->Unit(benchmark::kMillisecond);

// The path of a sparsely voiced take: track, shift up five semitones, track
// again.
void BM_PitchTrackWithShift(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::vector<int16_t> samples = f.span;
    int16_t peak = f.peak;
    PPitcher::pitcher tracker;
    int frames = 0;
    tracker.offline_process(samples.data(), static_cast<int>(samples.size()), frames);
    // The shift writes over its own input. Without the fresh copy above, each pass would start
    // five semitones higher than the one before.
    PreDetection::pitch_shift(5, samples.data(), static_cast<int>(samples.size()), samples.data(), peak);
    tracker.offline_process(samples.data(), static_cast<int>(samples.size()), frames);
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_PitchTrackWithShift)->Unit(benchmark::kMillisecond);

void BM_EnergyTrack(benchmark::State& state) {
  const Fixture& f = fixture();
  const uint64_t count = f.span.size();
  for (auto _ : state) {
    Track energy;
    PreDetection::get_energy_by_wav(energy, f.span.data(), count);
    benchmark::DoNotOptimize(energy.data());
  }
}
BENCHMARK(BM_EnergyTrack)->Unit(benchmark::kMillisecond);

void BM_AudioInfoSentence(benchmark::State& state) {
  const Fixture& f = fixture();
  const uint64_t first = static_cast<uint64_t>(f.start) * 160, last = static_cast<uint64_t>(f.take.last_frame) * 160;
  for (auto _ : state) {
    // A new info for each pass, because get_audio_info leaves tip_id alone when no test fires.
    AudioInfo info;
    bool edge = false;
    get_audio_info(info, f.take.samples, edge, &first, &last);  // SNR on its 3 s window
    benchmark::DoNotOptimize(info.snr);
  }
}
BENCHMARK(BM_AudioInfoSentence)->Unit(benchmark::kMillisecond);

// A forced result of a 60 s take: the audio information, and the estimator
// over all 60 s for comparison.
void BM_AudioInfoForced60s(benchmark::State& state) {
  std::vector<int16_t> take;
  // Appends whole copies until 60 s are reached, then cuts to 960000 samples; a take of exactly 10
  // s needs six. The take must not be empty, or the loop would not end.
  while (take.size() < 60u * 16000u)
    take.insert(take.end(), fixture().take.samples.begin(), fixture().take.samples.end());
  take.resize(60u * 16000u);
  for (auto _ : state) {
    AudioInfo info;
    bool edge = false;
    // With no bounds given the span is the whole take, so the SNR reads the first 3 s while
    // clipping and volume still run over all 60 s.
    get_audio_info(info, take, edge);
    benchmark::DoNotOptimize(info.snr);
  }
}
BENCHMARK(BM_AudioInfoForced60s)->Unit(benchmark::kMillisecond);

void BM_SnrWhole60s(benchmark::State& state) {
  std::vector<int16_t> take;
  while (take.size() < 60u * 16000u)
    take.insert(take.end(), fixture().take.samples.begin(), fixture().take.samples.end());
  take.resize(60u * 16000u);
  // Uses the same noise threshold and smoothing as get_audio_info, so the two 60 s timings differ
  // mainly by the window.
  for (auto _ : state) benchmark::DoNotOptimize(audioprocess::SNR_singlech(take, 16000, 7, 0.5f));
}
BENCHMARK(BM_SnrWhole60s)->Unit(benchmark::kMillisecond);

void BM_AllDetectors(benchmark::State& state) {
  const Fixture& f = fixture();
  FeatureMap features;
  for (auto _ : state) {
    // Detectors write to the words, so each pass works on its own copy; the feature map is reused
    // from pass to pass.
    std::vector<WordInfo> words = f.take.sentence.words;
    f.detect(words, features);
    benchmark::DoNotOptimize(words.data());
  }
}
BENCHMARK(BM_AllDetectors)->Unit(benchmark::kMillisecond);

void BM_Contours(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // The contours are stored in the sentence, hence the copy. Volume is taken from the raw
    // samples and pitch from the fixture's track.
    SentInfo s = f.take.sentence;
    get_comparison_volume(s, f.take.samples, "en-US");
    get_comparison_pitch(s, f.pitch, "en-US");
    benchmark::DoNotOptimize(s.pitch_contour.data());
  }
}
BENCHMARK(BM_Contours)->Unit(benchmark::kMillisecond);

// The whole subsystem for the sentence, as the scorer runs it, with the
// pitch shift forced (the slower path).
void BM_SentenceWithShift(benchmark::State& state) {
  const Fixture& f = fixture();
  const uint64_t first = static_cast<uint64_t>(f.start) * 160, last = static_cast<uint64_t>(f.take.last_frame) * 160;
  FeatureMap features;
  for (auto _ : state) {
    std::vector<int16_t> amplified;
    int16_t peak = 0;
    PreDetection::amplify_wav_data(amplified, f.take.samples, peak, 32767, false);
    std::vector<int16_t> span(amplified.begin() + static_cast<long>(first),
                              amplified.begin() + static_cast<long>(last));
    const uint64_t count = span.size();
    Track energy, pitch;
    // Energy comes before the pitch shift, which overwrites the span.
    PreDetection::get_energy_by_wav(energy, span.data(), count);
    PPitcher::pitcher tracker;
    int frames = 0;
    tracker.offline_process(span.data(), static_cast<int>(span.size()), frames);
    PreDetection::pitch_shift(5, span.data(), static_cast<int>(span.size()), span.data(), peak);
    tracker.offline_process(span.data(), static_cast<int>(span.size()), frames);
    // The second run has set frames anew, so the track is sized from it before get_pitch fills it.
    pitch.resize(static_cast<size_t>(frames));
    tracker.get_pitch(pitch.data(), 0, frames);
    SentInfo s = f.take.sentence;
    get_comparison_volume(s, f.take.samples, "en-US");
    // The detectors read the fixture's tracks; the pitch tracked in this loop goes to the
    // comparison contour below.
    f.detect(s.words, features);
    get_comparison_pitch(s, pitch, "en-US");
    AudioInfo info;
    bool edge = false;
    // first and last count from the start of the raw take, so it is passed here and not the cut
    // span.
    get_audio_info(info, f.take.samples, edge, &first, &last);
    benchmark::DoNotOptimize(info.snr);
  }
}
BENCHMARK(BM_SentenceWithShift)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
