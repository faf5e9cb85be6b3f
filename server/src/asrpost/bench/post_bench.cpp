// The post-processing chain on a 100-word recognised text with punctuation
// on, one core: the test kit's hand-made network (width 2) and random
// networks of realistic widths.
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

}  // namespace

BENCHMARK_MAIN();
