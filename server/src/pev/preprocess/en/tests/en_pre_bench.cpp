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

}  // namespace

BENCHMARK_MAIN();
