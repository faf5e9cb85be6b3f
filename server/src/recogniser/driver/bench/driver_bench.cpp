// The whole recogniser driver per second of espeak-ng speech on the
// realistic-size folder (12 blocks, D 256, 4 heads, feed-forward 2048,
// chunks of 16 encoder frames; word branch with attention rescoring), one
// core: 20 ms packets through packet intake and the streaming pass, as a
// session hands them over, and the share of each part. The result mapping
// is a stand-in hook that copies the reference list (the mapping itself is
// measured on its own). max_packet_ms: the longest packet of the take, its
// intake and pass (the packet that ends a spoken sentence rescores);
// max_caller_ms: the longest part a session runs in the data call, which
// recognises at most one chunk and leaves a segment end, further chunks and
// the last packet's recognition to its worker (max_left_ms: the longest
// such part).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "testkit/driver_fixture.h"
#include "testkit/scratch.h"

namespace {

using d2azer::Tensor;
using Clock = std::chrono::steady_clock;

// Seconds spent in each part during one take.
struct Profile {
  double search_start = 0, voice_activity = 0, features = 0, encoder = 0, ctc = 0, mapping = 0, rescoring = 0;
};

struct Timer {
  explicit Timer(double& slot) : slot_(slot), start_(Clock::now()) {}
  ~Timer() { slot_ += std::chrono::duration<double>(Clock::now() - start_).count(); }
  double& slot_;
  Clock::time_point start_;
};

// Each neighbour wrapped in a timer of its part.
struct TimedVad : d2azer::VoiceActivity {
  std::unique_ptr<d2azer::VoiceActivity> real;
  double* slot;
  void reset(int ms) override { real->reset(ms); }
  std::string set_wav_data(const int16_t* s, int n, int packet) override {
    Timer t(*slot);
    return real->set_wav_data(s, n, packet);
  }
};
struct TimedDetector : d2azer::SpeechDetector {
  std::unique_ptr<d2azer::SpeechDetector> real;
  double* slot;
  void reset() override { real->reset(); }
  int process(const int16_t* frame) override {
    Timer t(*slot);
    return real->process(frame);
  }
};
struct TimedFeatures : d2azer::FeatureFrontEnd {
  std::unique_ptr<d2azer::FeatureFrontEnd> real;
  double* slot;
  void fbank(const int16_t* s, size_t n, Tensor* out) override {
    Timer t(*slot);
    real->fbank(s, n, out);
  }
  int cmvn(Tensor* f) override {
    Timer t(*slot);
    return real->cmvn(f);
  }
};
struct TimedEncoder : d2azer::ChunkEncoder {
  std::unique_ptr<d2azer::ChunkEncoder> real;
  double* slot;
  void reset() override { real->reset(); }
  int encode(Tensor* chunk) override {
    Timer t(*slot);
    return real->encode(chunk);
  }
};
struct TimedSearch : d2azer::SearchModel {
  std::unique_ptr<d2azer::SearchModel> real;
  double* slot;
  int process(const Tensor* out, d2azer::CtcState& s, const d2azer::CtcCall& c) override {
    Timer t(*slot);
    return real->process(out, s, c);
  }
  float get_grammer_rscore(const Tensor* out, size_t frames, const std::string& text, const std::string& key,
                           const std::string& lang, const std::string& mode, bool word) override {
    Timer t(*slot);
    return real->get_grammer_rscore(out, frames, text, key, lang, mode, word);
  }
};
// Also counts the decoder rows of the lists: padded (N x (longest + 1)) and
// distinct prefixes, which the decoder runs.
struct TimedRescorer : d2azer::Rescorer {
  std::unique_ptr<d2azer::Rescorer> real;
  double* slot;
  double padded_rows = 0, tree_rows = 0;
  int process(float rw, Tensor* out, const std::vector<std::vector<float>>& hyps, std::vector<float>& scores, float hw,
              size_t& best, bool word) override {
    size_t longest = 0;
    for (const auto& h : hyps) longest = std::max(longest, h.size());
    padded_rows += static_cast<double>(hyps.size() * (longest + 1));
    std::set<std::vector<float>> prefixes;
    for (const auto& h : hyps) {
      for (size_t j = 0; j <= h.size(); ++j) prefixes.emplace(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(j));
    }
    tree_rows += static_cast<double>(prefixes.size());
    Timer t(*slot);
    return real->process(rw, out, hyps, scores, hw, best, word);
  }
};

template <class Timed, class Real>
void wrap(std::unique_ptr<Real>& part, double* slot) {
  if (!part) return;
  auto timed = std::make_unique<Timed>();
  timed->real = std::move(part);
  timed->slot = slot;
  part = std::move(timed);
}

struct Fixture {
  pev::testdata::ScratchDir scratch{"pev_driver_bench_"};
  pev::testdata::DriverLanguage language;
  pev::testdata::SpeechTake take;

  Fixture() {
    const std::string& dir = scratch.path();
    pev::testdata::ModelFolderSpec spec;
    spec.realistic_network = true;
    spec.two_output = true;
    std::string error;
    if (!pev::testdata::load_driver_language(dir + "folder", spec, language, error)) {
      std::fprintf(stderr, "cannot load the folder: %s\n", error.c_str());
      std::abort();
    }
    take = pev::testdata::speech_take(dir + "speech", "The quick brown fox jumps over the lazy dog.",
                                      "Good morning, how are you?", 500, 1500, 300);
    if (!take.error.empty()) {
      std::fprintf(stderr, "no speech: %s\n", take.error.c_str());
      std::abort();
    }
  }
  ~Fixture() { pev_release_all(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The longest packets of a take fed in 20 ms packets (the last flagged)
// through preprocess and the pass in its parts, as a session runs them: the
// packet's whole work, the part the data call runs, and the part it leaves
// to the worker.
struct Fed {
  double longest_packet_ms = 0, longest_caller_ms = 0, longest_left_ms = 0;
};

Fed feed_in_halves(d2azer::Process& p, const std::vector<int16_t>& samples) {
  Fed fed;
  std::vector<int16_t> so_far;
  std::vector<pev::WordInfo> words;
  for (size_t at = 0; at < samples.size(); at += 320) {
    const size_t n = std::min<size_t>(320, samples.size() - at);
    const bool last = at + 320 >= samples.size();
    so_far.insert(so_far.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                  samples.begin() + static_cast<std::ptrdiff_t>(at + n));
    const auto start = Clock::now();
    const int rc = p.preprocess("asr", 16000, last, pev::testdata::pcm_bytes(samples.data() + at, n));
    double caller = ms_since(start), left = 0.0;
    if (rc == 0 || rc == -11010) {
      const auto pass = Clock::now();
      const int recognised = p.recognise(words, so_far, last, 0, !last);
      (last ? left : caller) += ms_since(pass);
      if (recognised == 0 && p.pass_unfinished()) {
        const auto rest = Clock::now();
        p.finish_pass(words, so_far, 0);
        left += ms_since(rest);
      }
    }
    fed.longest_packet_ms = std::max(fed.longest_packet_ms, caller + left);
    fed.longest_caller_ms = std::max(fed.longest_caller_ms, caller);
    fed.longest_left_ms = std::max(fed.longest_left_ms, left);
  }
  return fed;
}

void BM_DriverPerSecondOfSpeech(benchmark::State& state) {
  Fixture& f = fixture();
  Profile profile;
  auto p = f.language.make_driver();
  wrap<TimedVad>(p->vad_, &profile.voice_activity);
  wrap<TimedDetector>(p->webrtc_vad_, &profile.search_start);
  wrap<TimedFeatures>(p->fbank_, &profile.features);
  wrap<TimedEncoder>(p->encoder_, &profile.encoder);
  wrap<TimedSearch>(p->ctc_, &profile.ctc);
  wrap<TimedRescorer>(p->decoder_, &profile.rescoring);
  const auto* rescorer = dynamic_cast<const TimedRescorer*>(p->decoder_.get());
  p->set_result_mapping(
      [&profile](d2azer::Process& d, std::vector<pev::WordInfo>& words, const bool&, const int&, const bool&) {
        Timer t(profile.mapping);
        words = d.ref_words_copy_;
        return 0;
      });
  std::vector<pev::WordInfo> words(3);
  words[0].label = "the";
  words[1].label = "quick";
  words[2].label = "brown";
  double total = 0.0, longest_packet = 0.0, longest_caller = 0.0, longest_left = 0.0;
  size_t phones = 0;
  for (auto _ : state) {
    p->reset("bench", "asr", "default", words, {{"dh ax"}, {"k w ih k"}, {"b r aw n"}}, 1.0f, 16000, 450, 0, 0,
             "sentence", 1);
    const auto start = Clock::now();
    const Fed fed = feed_in_halves(*p, f.take.samples);
    total += std::chrono::duration<double>(Clock::now() - start).count();
    longest_packet = std::max(longest_packet, fed.longest_packet_ms);
    longest_caller = std::max(longest_caller, fed.longest_caller_ms);
    longest_left = std::max(longest_left, fed.longest_left_ms);
    phones = p->phones_.size();
    benchmark::DoNotOptimize(phones);
  }
  const double n = static_cast<double>(state.iterations());
  const double audio_s = static_cast<double>(f.take.samples.size()) / 16000.0;
  const double per_take = total / n;
  state.counters["audio_s"] = audio_s;
  state.counters["rtf"] = per_take / audio_s;
  auto share = [&](double part) { return part / n / per_take * 100.0; };
  state.counters["%search_start"] = share(profile.search_start);
  state.counters["%vad"] = share(profile.voice_activity);
  state.counters["%fbank_cmvn"] = share(profile.features);
  state.counters["%encoder"] = share(profile.encoder);
  state.counters["%ctc"] = share(profile.ctc);
  state.counters["%mapping"] = share(profile.mapping);
  state.counters["%rescoring"] = share(profile.rescoring);
  const double known = profile.search_start + profile.voice_activity + profile.features + profile.encoder +
                       profile.ctc + profile.mapping + profile.rescoring;
  state.counters["%bookkeeping"] = share(total - known);
  state.counters["phones"] = static_cast<double>(phones);
  state.counters["max_packet_ms"] = longest_packet;
  state.counters["max_caller_ms"] = longest_caller;
  state.counters["max_left_ms"] = longest_left;
  if (rescorer != nullptr) {
    state.counters["rescore_rows"] = rescorer->tree_rows / n;
    state.counters["padded_rows"] = rescorer->padded_rows / n;
  }
}
BENCHMARK(BM_DriverPerSecondOfSpeech)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
