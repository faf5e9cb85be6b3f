// CTC search at a realistic size: 60 phones and 5,000 word pieces over a
// 256-wide encoder, beam 10, trigram models on both branches, 20 hot words;
// 10 s utterances (25 encoder frames per second) fed in chunks of 16 frames,
// phone and word branch together. Encoder frames are built so that the
// projections give peaky posteriors like a trained recogniser's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "recogniser/ctc/ctc_session.h"
#include "tools/ops/ops.h"

// Allocation count, to show that the frame loop allocates nothing. The
// replaced operators pair malloc with free on purpose; GCC, seeing the
// library's deallocations inlined, takes them for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
static std::atomic<uint64_t> g_allocations{0};
void* operator new(size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

namespace nv = vorozeruduv::nuvex;
using d2azer::CtcCall;

constexpr size_t kPhones = 60, kWords = 5000, kDim = 256, kFrames = 250, kChunk = 16;
constexpr double kAudioSeconds = kFrames / 25.0;

std::vector<std::string> unit_names(const char* stem, size_t n) {
  std::vector<std::string> names = {"<blank>"};
  for (size_t i = 1; i < n; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

// A trigram ARPA model over the units with distinct random n-grams.
std::unique_ptr<lm::ngram::Model> trigram_model(const std::vector<std::string>& units, size_t bigrams, size_t trigrams,
                                                unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> lp(-3.0f, -0.1f);
  const size_t n = units.size() - 1;
  auto word = [&](size_t i) { return units[1 + i % n]; };
  std::set<std::pair<size_t, size_t>> bi;
  while (bi.size() < bigrams) bi.emplace(rng() % n, rng() % n);
  std::set<std::vector<size_t>> tri;
  std::vector<std::pair<size_t, size_t>> bis(bi.begin(), bi.end());
  while (tri.size() < trigrams) {
    const auto& b = bis[rng() % bis.size()];
    tri.insert({b.first, b.second, rng() % n});
  }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("pev_ctc_bench_" + std::to_string(::getpid()) + "_" + std::to_string(seed) + ".arpa"))
                               .string();
  {
    std::ofstream out(path);
    out << "\\data\\\nngram 1=" << n + 3 << "\nngram 2=" << bi.size() << "\nngram 3=" << tri.size() << "\n\n";
    out << "\\1-grams:\n-2\t<unk>\t0\n-1\t<s>\t-0.5\n-1\t</s>\n";
    for (size_t i = 0; i < n; ++i) out << lp(rng) << '\t' << word(i) << '\t' << lp(rng) << '\n';
    out << "\n\\2-grams:\n";
    for (const auto& b : bi)
      out << lp(rng) << '\t' << word(b.first) << ' ' << word(b.second) << '\t' << lp(rng) << '\n';
    out << "\n\\3-grams:\n";
    for (const auto& t : tri) out << lp(rng) << '\t' << word(t[0]) << ' ' << word(t[1]) << ' ' << word(t[2]) << '\n';
    out << "\n\\end\\\n";
  }
  std::unique_ptr<lm::ngram::Model> model;
  std::string error;
  if (lm::ngram::Model::open(path, model, &error) != 0) std::fprintf(stderr, "n-gram model: %s\n", error.c_str());
  std::remove(path.c_str());
  return model;
}

nv::Tensor* random_matrix(size_t rows, size_t cols, std::mt19937& rng) {
  std::normal_distribution<float> d(0.0f, 1.0f / std::sqrt(static_cast<float>(cols)));
  auto* t = new nv::Tensor(rows, cols);
  for (size_t i = 0; i < rows * cols; ++i) t->data()[i] = d(rng);
  return t;
}

struct Setup {
  Setup() : phones(unit_names("p", kPhones)), words(unit_names("w", kWords)) {
    std::mt19937 rng(3);
    phone_w = random_matrix(kPhones, kDim, rng);
    word_w = random_matrix(kWords, kDim, rng);
    weights.add("ctc.ctc_lo.weight", phone_w);
    weights.add("ctc_word.ctc_lo.weight", word_w);
    phone_lm = trigram_model(phones, 3000, 10000, 1);
    word_lm = trigram_model(words, 20000, 20000, 2);
    models = {{"L_phone", phone_lm.get()}, {"L_word", word_lm.get()}};
    ctc = std::make_unique<d2azer::CTC>(&weights, &models, &phones, &words, d2azer::CtcOptions(), nullptr, nullptr);
    for (size_t i = 1; i < kPhones; ++i) phone_map[phones[i]] = std::to_string(i);
    for (size_t i = 1; i < kWords; ++i) word_map[words[i]] = std::to_string(i);
    // 20 reference words, each with one phone phrase of 3 to 5 phones.
    for (int i = 0; i < 20; ++i) {
      reference.emplace_back();
      reference.back().label = words[1 + rng() % (kWords - 1)];
      std::string phrase;
      for (size_t k = 0, len = 3 + rng() % 3; k < len; ++k)
        phrase += (k ? " " : "") + phones[1 + rng() % (kPhones - 1)];
      phrases.push_back({phrase});
    }
  }

  // Encoder frames: a share of blank frames, the others aimed at one phone
  // and one word (a hot word every third time).
  void make_frames(double blank_share, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> all(kFrames * kDim);
    for (size_t f = 0; f < kFrames; ++f) {
      const bool blank = u(rng) < blank_share;
      size_t p = blank ? 0 : 1 + rng() % (kPhones - 1), w = blank ? 0 : 1 + rng() % (kWords - 1);
      if (!blank && rng() % 3 == 0) w = std::stoul(word_map.at(reference[rng() % reference.size()].label));
      const float scale = blank ? 14.0f : 12.0f;
      for (size_t d = 0; d < kDim; ++d) {
        all[f * kDim + d] = scale * (phone_w->data()[p * kDim + d] + word_w->data()[w * kDim + d]) + noise(rng);
      }
    }
    chunks.clear();
    for (size_t end = kChunk; end < kFrames + kChunk; end += kChunk) {
      const size_t t = std::min(end, kFrames);
      chunks.emplace_back(std::vector<size_t>{1, t, kDim});
      std::copy(all.begin(), all.begin() + static_cast<long>(t * kDim), chunks.back().data());
    }
  }

  std::vector<std::string> phones, words;
  nv::Model weights;
  nv::Tensor *phone_w = nullptr, *word_w = nullptr;
  std::unique_ptr<lm::ngram::Model> phone_lm, word_lm;
  d2azer::CTC::NgramModels models;
  std::unique_ptr<d2azer::CTC> ctc;
  d2azer::hotwords::UnitMap phone_map, word_map;
  std::vector<pev::WordInfo> reference;
  d2azer::hotwords::PhraseLists phrases;
  std::vector<nv::Tensor> chunks;  // the encoder output after each chunk
};

Setup& setup() {
  static Setup s;
  return s;
}

struct Calls {
  CtcCall phone, word;
};

// Arguments: language models on, hot words on.
Calls calls_for(const benchmark::State& state) {
  Calls c;
  c.phone.lm_key = state.range(1) ? "L_phone" : "default";
  c.word.lm_key = state.range(1) ? "L_word" : "default";
  c.phone.hotwords = c.word.hotwords = state.range(2) != 0;
  c.phone.lang = c.word.lang = "en-US";
  c.word.word_branch = true;
  return c;
}

void per_audio_second(benchmark::State& state) {
  state.counters["ms_per_audio_s"] = benchmark::Counter(
      kAudioSeconds * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Whole calls (projection, posteriors, search), one utterance per
// iteration. Arguments: blank share in percent, language models, hot words.
void BM_CtcProcess(benchmark::State& state) {
  Setup& s = setup();
  s.make_frames(static_cast<double>(state.range(0)) / 100.0, 9);
  d2azer::CtcSession session;
  session.set_hotwords("zh-cmn-Hans-CN", s.reference, s.phrases, {}, s.word_map, s.phone_map, nullptr);
  const Calls c = calls_for(state);
  for (auto _ : state) {
    session.reset();
    for (const nv::Tensor& chunk : s.chunks) {
      s.ctc->process(&chunk, session.phone, c.phone);
      s.ctc->process(&chunk, session.word, c.word);
    }
    benchmark::DoNotOptimize(session.word.nbest.data());
  }
  per_audio_second(state);
}

// The frame loop alone over log-posteriors computed beforehand, and the
// allocations it makes per frame (both branches) once warm.
void BM_CtcSearch(benchmark::State& state) {
  Setup& s = setup();
  s.make_frames(static_cast<double>(state.range(0)) / 100.0, 9);
  d2azer::CtcSession session;
  session.set_hotwords("zh-cmn-Hans-CN", s.reference, s.phrases, {}, s.word_map, s.phone_map, nullptr);
  const Calls c = calls_for(state);
  // Log-posteriors of both branches for the whole utterance.
  const nv::Tensor& all = s.chunks.back();
  nv::Tensor phone_lp, word_lp;
  nv::linear(&phone_lp, &all, s.weights["ctc.ctc_lo.weight"], nullptr);
  nv::linear(&word_lp, &all, s.weights["ctc_word.ctc_lo.weight"], nullptr);
  nv::log_softmax(&phone_lp);
  nv::log_softmax(&word_lp);
  // Frames [first, last) of the utterance, from its start when first is 0.
  auto feed = [&](size_t first, size_t last) {
    if (first == 0) session.reset();
    for (size_t start = first; start < last; start += kChunk) {
      const size_t n = std::min(kChunk, last - start);
      s.ctc->search(phone_lp.data() + start * kPhones, n, kPhones, session.phone, c.phone);
      s.ctc->search(word_lp.data() + start * kWords, n, kWords, session.word, c.word);
    }
  };
  for (auto _ : state) {
    feed(0, kFrames);
    benchmark::DoNotOptimize(session.word.nbest.data());
  }
  // Steady state: the second half of a further utterance.
  feed(0, kFrames / 2);
  const uint64_t before = g_allocations.load();
  feed(kFrames / 2, kFrames);
  state.counters["allocs_per_frame"] = static_cast<double>(g_allocations.load() - before) / (kFrames - kFrames / 2);
  per_audio_second(state);
}

// The projection and log-posteriors of both branches alone, per chunk.
void BM_CtcProjection(benchmark::State& state) {
  Setup& s = setup();
  s.make_frames(0.6, 9);
  const nv::Tensor& all = s.chunks.back();
  nv::Tensor frames(std::vector<size_t>{1, kChunk, kDim}), logits;
  for (auto _ : state) {
    for (size_t start = 0; start < kFrames; start += kChunk) {
      const size_t n = std::min(kChunk, kFrames - start);
      frames.reshape(std::vector<size_t>{1, n, kDim});
      std::copy(all.data() + start * kDim, all.data() + (start + n) * kDim, frames.data());
      for (const char* head : {"ctc.ctc_lo.weight", "ctc_word.ctc_lo.weight"}) {
        nv::linear(&logits, &frames, s.weights[head], nullptr);
        nv::log_softmax(&logits);
      }
    }
    benchmark::DoNotOptimize(logits.data());
  }
  per_audio_second(state);
}

}  // namespace

BENCHMARK(BM_CtcProcess)
    ->ArgNames({"blank%", "lm", "hot"})
    ->Args({60, 1, 1})
    ->Args({0, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtcSearch)
    ->ArgNames({"blank%", "lm", "hot"})
    ->Args({60, 1, 1})
    ->Args({0, 1, 1})
    ->Args({0, 0, 1})
    ->Args({0, 1, 0})
    ->Args({0, 0, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CtcProjection)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
