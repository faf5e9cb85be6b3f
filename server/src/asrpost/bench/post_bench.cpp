// The post-processing chain on a 100-word recognised text with punctuation
// on, one core: the test kit's hand-made network (width 2) and random
// networks of realistic widths; punctuation of long texts at two lengths.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "testkit/post_chain.h"
#include "tools/ops/ops.h"

namespace {

// A temporary folder removed at exit.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/pev_post_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made != nullptr ? made : "";
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::unique_ptr<asr::offline::AsrPost> build(const std::string& name, pev::testdata::PostFilesSpec spec) {
  std::string error;
  auto chain = pev::testdata::make_post_chain(scratch().path + "/" + name, spec, nullptr, error);
  if (!chain) std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
  return chain;
}

// English: range(0) is the network width (0: the hand-made network).
void BM_ChainEnglish100Words(benchmark::State& state) {
  vorozeruduv::nuvex::set_blas_threads(1);
  const int width = static_cast<int>(state.range(0));
  pev::testdata::PostFilesSpec spec;
  spec.max_seq_len = 200;
  spec.random_width = width;
  spec.random_vocab = 2000;
  auto chain = build("en_" + std::to_string(width), spec);
  if (!chain) {
    state.SkipWithError("chain not built");
    return;
  }
  const std::vector<std::string> words =
      width > 0 ? std::vector<std::string>{"w12", "w345", "w7", "w1999", "w42"}
                : std::vector<std::string>{"i", "live", "in", "london", "but", "my", "phd", "is", "good", "yes"};
  std::string text;
  for (int i = 0; i < 100; ++i) text += (i ? " " : "") + words[static_cast<size_t>(i) % words.size()];
  std::string out;
  for (auto _ : state) {
    chain->process(text, out, true, true, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ChainEnglish100Words)->Arg(0)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

// Chinese with number normalisation: 100 characters.
void BM_ChainChinese100Words(benchmark::State& state) {
  vorozeruduv::nuvex::set_blas_threads(1);
  pev::testdata::PostFilesSpec spec;
  spec.lang = "zh-CN";
  spec.max_seq_len = 200;
  auto chain = build("zh", spec);
  if (!chain) {
    state.SkipWithError("chain not built");
    return;
  }
  const std::string sentence = "二 十 三 个 苹 果 但 是 我 有 三 点 五 个 ";  // 14 characters
  std::string text;
  for (int i = 0; i < 7; ++i) text += sentence;
  text += "你 好";
  std::string out;
  for (auto _ : state) {
    chain->process(text, out, true, true, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ChainChinese100Words)->Unit(benchmark::kMicrosecond);

// Punctuation of a long recognised text (word pieces, every third word in
// two) in windows of 63 pieces (a "max_seq_len" of 64), a random network of
// width 64: range(0) pieces. Each window after the first reads again the
// quarter of the one before that it left as right context, so the cost per
// piece is the same at both lengths.
void BM_PunctuationLongText(benchmark::State& state) {
  vorozeruduv::nuvex::set_blas_threads(1);
  static const std::unique_ptr<asr::offline::AsrPost> chain = [] {
    pev::testdata::PostFilesSpec spec;
    spec.max_seq_len = 64;
    spec.random_width = 64;
    spec.random_vocab = 2000;
    return build("long_text", spec);
  }();
  if (!chain) {
    state.SkipWithError("chain not built");
    return;
  }
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::string> pieces;
  for (size_t i = 0; pieces.size() < n; ++i) {
    const std::string word = "w" + std::to_string((i * 7919) % 2000);
    if (i % 3 == 1) pieces.push_back(word + "@@");
    if (pieces.size() < n) pieces.push_back(word);
  }
  std::string out;
  for (auto _ : state) {
    chain->punctuation().process(pieces, out, false, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_PunctuationLongText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
