// Recogniser network at the realistic size (12 blocks, D 256, 4 heads,
// feed-forward 2048, kernel 15; decoders of 3 and 5 blocks): real-time
// factor of filterbank + CMVN + encoder + CTC heads in the driver's chunks
// (67 filterbank frames, 16 encoder frames), the share of each kind of
// encoder step, rescoring of a 10-best list of 20-unit hypotheses, and the
// memory of a loaded language and of a session.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine.h"
#include "pev_api.h"
#include "testkit/model_folder.h"
#include "tools/ops/ops.h"

namespace {

using vorozeruduv::nuvex::Tensor;
namespace ops = vorozeruduv::nuvex;

constexpr size_t kSamples = 160000;  // 10 s
constexpr size_t kChunkSamples = 10960, kChunkStride = 10240;

double resident_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Language {
  std::string dir, tag;
  double weights_mb = 0.0, before_mb = 0.0, loaded_mb = 0.0;
  pev::AcousticModel* am = nullptr;
  std::vector<int16_t> audio;

  // Float weights under "en-US", 8-bit weights under "en-GB".
  explicit Language(bool int8) : tag(int8 ? "en-GB" : "en-US") {
    dir = (std::filesystem::temp_directory_path() / ("pev_net_bench_" + tag + std::to_string(getpid()))).string();
    pev::testdata::ModelFolderSpec spec;
    spec.tag = tag;
    spec.realistic_network = true;
    spec.int8_weights = int8;
    spec.language_models = false;
    std::string option_path, error;
    if (pev::testdata::write_model_folder(dir, spec, option_path, error) != 0) {
      std::fprintf(stderr, "cannot write the folder: %s\n", error.c_str());
      std::abort();
    }
    weights_mb = static_cast<double>(std::filesystem::file_size(dir + "/" + pev::testdata::kWeightFile)) / 1048576.0;
    before_mb = resident_mb();
    const std::string request =
        "{\"lang\":\"" + tag + "\",\"sample_rate\":\"16000\",\"config_path\":\"" + option_path + "\"}";
    std::vector<char> reply(4096);
    if (pev_init_model(reply.data(), static_cast<int>(reply.size()), request.c_str()) != 0) {
      std::fprintf(stderr, "load failed: %s\n", reply.data());
      std::abort();
    }
    loaded_mb = resident_mb();
    am = pev::acoustic_models.at(tag).get();
    audio.resize(kSamples);
    uint32_t v = 7;
    for (size_t i = 0; i < kSamples; ++i) {
      v = v * 1664525u + 1013904223u;
      const double t = i / 16000.0;
      audio[i] = static_cast<int16_t>(6000.0 * std::sin(2 * M_PI * (150.0 + 200.0 * t) * t) + ((v >> 20) & 1023) - 512);
    }
  }
  ~Language() {
    std::vector<char> reply(4096);
    pev_release_model(reply.data(), static_cast<int>(reply.size()), ("{\"lang\":\"" + tag + "\"}").c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Language& language(bool int8 = false) {
  static Language floats(false);
  if (!int8) return floats;
  static Language bytes(true);
  return bytes;
}

// The driver's pass over 10 s: per chunk the filterbank of its samples,
// CMVN, the encoder, and both CTC heads (log-softmax) on the new frames.
Tensor recognise(Language& l, d2azer::EncoderState& state, d2azer::FbankWorkspace& fbank_work) {
  const pev::AcousticModel& am = *l.am;
  const vorozeruduv::nuvex::Model& w = *am.model;
  Tensor feats, frames, phone, word;
  for (size_t at = 0; at + kChunkSamples <= l.audio.size(); at += kChunkStride) {
    am.fbank->fbank(l.audio.data() + at, kChunkSamples, &feats, fbank_work);
    am.fbank->cmvn(&feats);
    feats.reshape(std::vector<size_t>{1, feats.shape()[0], 80});
    if (am.encoder->encode(&feats, state) != 0) std::abort();
    const size_t t = feats.shape()[1], d = feats.shape()[2], fresh = 16;
    frames.auto_resize({1, fresh, d});
    std::copy(feats.data() + (t - fresh) * d, feats.data() + t * d, frames.data());
    ops::linear(&phone, &frames, w["ctc.ctc_lo.weight"], w["ctc.ctc_lo.bias"]);
    ops::log_softmax(&phone);
    ops::linear(&word, &frames, w["ctc_word.ctc_lo.weight"], w["ctc_word.ctc_lo.bias"]);
    ops::log_softmax(&word);
  }
  return feats;
}

void BM_Recognise10s(benchmark::State& state) {
  Language& l = language();
  d2azer::EncoderState enc;
  d2azer::FbankWorkspace work(1);
  d2azer::EncoderProfile profile;
  for (auto _ : state) {
    enc.reset();
    enc.set_profile(&profile);
    benchmark::DoNotOptimize(recognise(l, enc, work));
  }
  const double runs = static_cast<double>(state.iterations());
  const double audio_s = 9.6;                              // 15 chunks of 16 encoder frames of 40 ms
  state.counters["RTF"] = profile.total / runs / audio_s;  // encoder alone
  state.counters["share_subsampling"] = profile.subsampling / profile.total;
  state.counters["share_attention"] = profile.attention / profile.total;
  state.counters["share_convolution"] = profile.convolution / profile.total;
  state.counters["share_feed_forward"] = profile.feed_forward / profile.total;
  state.counters["audio_s"] = audio_s;
}
BENCHMARK(BM_Recognise10s)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Fbank10s(benchmark::State& state) {
  Language& l = language();
  d2azer::FbankWorkspace work(1);
  Tensor feats;
  for (auto _ : state) {
    l.am->fbank->fbank(l.audio.data(), l.audio.size(), &feats, work);
    l.am->fbank->cmvn(&feats);
    benchmark::DoNotOptimize(feats.data());
  }
}
BENCHMARK(BM_Fbank10s)->Unit(benchmark::kMillisecond);

// 10 hypotheses of 20 units. "random": ten independent lists, nothing
// shared (the prefix tree's worst case). "n-best": as a beam search leaves
// them, a best list and nine variants of it that each change one unit, at
// positions 2, 4, .. 18 (substitutions) and 19 (one unit dropped at the end),
// so a variant shares a prefix and a suffix with the best.
std::vector<std::vector<float>> ten_best(size_t units, bool random) {
  std::vector<std::vector<float>> hyps(10);
  uint32_t v = 5;
  auto next = [&] {
    v = v * 1664525u + 1013904223u;
    return static_cast<float>(2 + (v >> 16) % (units - 3));
  };
  for (auto& h : hyps) {
    for (int j = 0; j < 20; ++j) h.push_back(random || &h == &hyps[0] ? next() : hyps[0][static_cast<size_t>(j)]);
  }
  if (random) return hyps;
  for (size_t i = 1; i < 9; ++i) {
    float& unit = hyps[i][2 * i];
    unit = unit + 1.0f < static_cast<float>(units - 1) ? unit + 1.0f : 2.0f;
  }
  hyps[9].pop_back();
  return hyps;
}

// Rescoring against the encoder output of the 10 s pass, by
// `Decoder::process` or (plain = 1) by the padded batch of every
// hypothesis's full length, the earlier way, with the same score mix.
void BM_Rescore10Best(benchmark::State& state) {
  Language& l = language();
  const bool word = state.range(0) != 0, random = state.range(1) != 0, plain = state.range(2) != 0;
  d2azer::EncoderState enc;
  d2azer::FbankWorkspace work(1);
  const Tensor encoded = recognise(l, enc, work);
  const size_t units = word ? pev::testdata::word_units(l.tag).size() : pev::testdata::phone_units(l.tag).size();
  const std::vector<std::vector<float>> hyps = ten_best(units, random);
  const d2azer::Decoder& dec = *l.am->decoder;
  for (auto _ : state) {
    Tensor out = encoded, logits;
    std::vector<float> ctc(10, -5.0f);
    size_t best = 0;
    const int rc =
        plain ? dec.decode(&logits, &out, hyps, ctc, word) : dec.process(0.0f, &out, hyps, ctc, 1.0f, best, word);
    if (rc != 0) std::abort();
    if (plain) ops::log_softmax(&logits);
    benchmark::DoNotOptimize(best);
    benchmark::DoNotOptimize(logits.data());
  }
  const d2azer::PrefixTree left = d2azer::PrefixTree::build(hyps, 0.0f, false);
  state.counters["rows"] = static_cast<double>(plain ? 10 * 21 : left.size());
}
// Ten unrelated hypotheses of 200 units (20 s of speech hold about 500
// encoder frames): the attention over a node's ancestors grows with the
// square of the length.
void BM_RescoreLongHypotheses(benchmark::State& state) {
  Language& l = language();
  d2azer::EncoderState enc;
  d2azer::FbankWorkspace work(1);
  const Tensor encoded = recognise(l, enc, work);
  const size_t units = pev::testdata::phone_units(l.tag).size();
  std::vector<std::vector<float>> hyps(10);
  uint32_t v = 11;
  for (auto& h : hyps) {
    for (int j = 0; j < 200; ++j) {
      v = v * 1664525u + 1013904223u;
      h.push_back(static_cast<float>(2 + (v >> 16) % (units - 3)));
    }
  }
  const bool plain = state.range(0) != 0;
  for (auto _ : state) {
    Tensor out = encoded, logits;
    std::vector<float> ctc(10, -5.0f);
    size_t best = 0;
    const int rc = plain ? l.am->decoder->decode(&logits, &out, hyps, ctc, false)
                         : l.am->decoder->process(0.0f, &out, hyps, ctc, 1.0f, best, false);
    if (rc != 0) std::abort();
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_RescoreLongHypotheses)->Arg(0)->Arg(1)->ArgName("plain")->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Rescore10Best)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"word", "random", "plain"})
    ->Unit(benchmark::kMillisecond);

// Resident memory: the loaded language against its weight file (float or
// 8-bit; the 8-bit values are held as floats once loaded), and the bytes one
// session's encoder state holds after the 10 s pass (caches grow with the
// utterance).
void BM_Memory(benchmark::State& state) {
  Language& l = language(state.range(0) != 0);
  size_t session_bytes = 0;
  for (auto _ : state) {
    d2azer::EncoderState enc;
    d2azer::FbankWorkspace work(1);
    benchmark::DoNotOptimize(recognise(l, enc, work));
    session_bytes = enc.memory_bytes();
  }
  double held = 0.0;  // float storage of the loaded weights
  for (const auto& kv : l.am->model->weights()) held += static_cast<double>(kv.second->capacity()) * sizeof(float);
  state.counters["weights_MB"] = l.weights_mb;
  state.counters["held_MB"] = held / 1048576.0;
  // The process's resident growth over the load says something only for the
  // first language loaded (later loads reuse freed memory).
  if (state.range(0) == 0) state.counters["language_RSS_MB"] = l.loaded_mb - l.before_mb;
  state.counters["session_MB"] = static_cast<double>(session_bytes) / 1048576.0;
}
BENCHMARK(BM_Memory)->Arg(0)->Arg(1)->ArgName("int8")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
