// Cost of the audio front end per second of audio. The "rtf" counter is the
// real-time factor: seconds of processing per second of audio on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "frontend/asr_vad.h"
#include "frontend/cut_vad.h"
#include "frontend/f0_interface.h"
#include "testkit/audio.h"
#include "testkit/frontend_fixtures.h"
#include "testkit/scratch.h"

namespace fx = asr::frontend::fixtures;

namespace {

// Both the generated audio length and the rtf counter use this, so they must change together.
constexpr int kSeconds = 10;

// Ten seconds of voiced speech-like sound with pauses and background noise.
const std::vector<int16_t>& audio() {
  static const std::vector<int16_t> pcm = [] {
    // Each round adds 0.6 s of vowel and 0.4 s of silence, so ten rounds fill the ten seconds and
    // the five pitches come round twice. The resize after the loop pins the length to the figure
    // that set_rtf counts on.
    std::vector<int16_t> x;
    const double pitches[] = {110.0, 140.0, 180.0, 220.0, 160.0};
    for (int i = 0; static_cast<int>(x.size()) < kSeconds * fx::kRate; ++i) {
      fx::append(x, fx::voiced_vowel(fx::kRate * 6 / 10, pitches[i % 5], 9000.0));
      fx::append(x, fx::silence(fx::kRate * 4 / 10));
    }
    x.resize(static_cast<size_t>(kSeconds) * fx::kRate);
    fx::mix(x, fx::noise(static_cast<int>(x.size()), 30.0, 9));
    return x;
  }();
  return pcm;
}

// The scratch directory is static, so it outlives the call and the front end can still read the
// files. Separate folder names keep the tone and plain models from overwriting each other.
std::string folder(bool tone) {
  static const pev::testdata::ScratchDir scratch("pev_frontend_bench_");
  const std::string dir = scratch.path() + (tone ? "model_tone" : "model");
  fx::FolderOptions o;
  o.tone = tone;
  fx::write_model_folder(dir, o);
  return dir;
}

// Audio seconds are divided by the time taken and the rate is then inverted. If 100 iterations
// take 5 s, 1000 s of audio give a rate of 200 and an rtf of 0.005.
void set_rtf(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole front end as the recogniser driver runs it: 20 ms packets
// through features, energy and neural VAD, end-point machine and (with
// tone) the pitch tracker.
void BM_FrontEnd(benchmark::State& state) {
  const bool tone = state.range(0) != 0;
  asr::offline::AsrVad vad;
  if (vad.init_frontend(folder(tone), "frontend.conf") == nullptr) {
    state.SkipWithError("front end not created");
    return;
  }
  const auto& pcm = audio();
  for (auto _ : state) {
    // The packets below are numbered from 1 again, so each iteration has to begin as a new
    // utterance.
    vad.reset(450);
    int packet = 0;
    for (size_t at = 0; at < pcm.size(); at += 320) {
      const bool last = at + 320 >= pcm.size();
      // Numbers start at 1 because the sign marks the last packet, which zero could not carry.
      // 160000 samples make packets 1 to 499 and then -500.
      benchmark::DoNotOptimize(vad.set_wav_data(pcm.data() + at, 320, last ? -(packet + 1) : packet + 1));
      ++packet;
    }
  }
  set_rtf(state);
}
BENCHMARK(BM_FrontEnd)->Arg(1)->Arg(0)->ArgName("tone")->Unit(benchmark::kMillisecond);

void BM_PitchTracker(benchmark::State& state) {
  asr::frontend::pitch_conf_t conf{2, 1.0f};
  asr::frontend::f0Interface tone(&conf, 0);
  tone.SetExtDim(69);
  asr::frontend::CircularArray<float> ring(71 * 3000);
  const auto& pcm = audio();
  for (auto _ : state) {
    tone.NewToneFeature();
    int frames = 0, total = 0;
    for (size_t at = 0; at < pcm.size(); at += 320) {
      // A frame takes 71 floats of the ring, so the write position moves on by 71 for every frame
      // returned so far.
      tone.ExtractToneFeature(pcm.data() + at, 320, ring.at(71LL * total), 3000, &frames, nullptr, 0, nullptr);
      total += frames;
    }
    benchmark::DoNotOptimize(total);
  }
  set_rtf(state);
}
BENCHMARK(BM_PitchTracker)->Unit(benchmark::kMillisecond);

void BM_EndPointCutter(benchmark::State& state) {
  // Detector and record live through all iterations, so the cutter sees one continuous stream and
  // its frame count keeps growing.
  VadInst* vad = asr::frontend::simple_vad_create();
  asr::frontend::cut_info_t* info = asr::frontend::cut_info_create();
  const auto& pcm = audio();
  for (auto _ : state) {
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
      benchmark::DoNotOptimize(
          asr::frontend::cut_add_vad_activity(info, asr::frontend::process_vad(vad, pcm.data() + at), 0));
    }
  }
  asr::frontend::cut_info_free(info);
  asr::frontend::simple_vad_free(vad);
  set_rtf(state);
}
BENCHMARK(BM_EndPointCutter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
