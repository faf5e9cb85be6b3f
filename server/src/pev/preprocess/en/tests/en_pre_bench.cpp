// Preprocessing of a 300-word chapter, as a session reset does it.
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "core/record.h"
#include "testkit/en_fixture.h"
#include "testkit/scratch.h"

namespace {

using pev::pre::testing_en::EnResources;

// PEV_EN_DICT may name a full dictionary file; the small test list is built
// into a scratch folder otherwise.
struct Fixture {
  pev::testdata::ScratchDir scratch{"pev_en_pre_bench_"};
  EnResources resources{scratch.path(), std::getenv("PEV_EN_DICT") != nullptr ? std::getenv("PEV_EN_DICT") : ""};
};

// 300 words: plain words, punctuation, numbers, a hyphenated word, a clitic
// and an unknown word in every sentence.
std::string chapter() {
  static const char* const kSentence =
      "Hello world, it is one well-known cat. Tom's apple costs 1,990 dollars on June 1, said I! "
      "Is the zzqux note known?";  // 20 words
  std::string text;
  for (int i = 0; i < 15; ++i) {
    text += kSentence;
    text += ' ';
  }
  return text;
}

void BM_ResetChapter(benchmark::State& state) {
  static Fixture fixture;
  const std::string text = chapter();
  std::vector<pev::WordInfo> words;
  for (auto _ : state) {
    words.clear();
    const int status =
        fixture.resources.pre->process(words, text, "chapter", &fixture.resources.dict, {}, {}, "CMU", 1);
    benchmark::DoNotOptimize(status);
  }
  state.counters["words"] = static_cast<double>(words.size());
}
BENCHMARK(BM_ResetChapter)->Unit(benchmark::kMicrosecond);

// Everyday text: clock times, ranges, small amounts, abbreviations,
// acronyms, contractions and signs in every sentence; `sentences` of them.
std::string everyday(int64_t sentences) {
  static const char* const kSentence =
      "At 9:05 Mr. Brown read pages 10-20 of the 1990-1995 FAQ on Main St. near Mt. Everest; "
      "gum is $0.99 or 50\xC2\xA2, they'd've paid $5.50 for 2-3 of 'em, Tom & Jerry said. ";  // 20 tokens
  std::string text;
  for (int64_t i = 0; i < sentences; ++i) text += kSentence;
  return text;
}

// Argument 0: sentences (15 or 60, 300 or 1,200 tokens); 1: mode, 0
// "chapter", 1 "recite" (one record per word of a reading).
void BM_ResetEverydayText(benchmark::State& state) {
  static Fixture fixture;
  const std::string text = everyday(state.range(0));
  const std::string mode = state.range(1) == 0 ? "chapter" : "recite";
  std::vector<pev::WordInfo> words;
  for (auto _ : state) {
    words.clear();
    const int status = fixture.resources.pre->process(words, text, mode, &fixture.resources.dict, {}, {}, "CMU", 1);
    benchmark::DoNotOptimize(status);
  }
  state.counters["words"] = static_cast<double>(words.size());
}
BENCHMARK(BM_ResetEverydayText)
    ->Args({15, 0})
    ->Args({60, 0})
    ->Args({15, 1})
    ->Args({60, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
