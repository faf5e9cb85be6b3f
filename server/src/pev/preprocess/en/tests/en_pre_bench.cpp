// Preprocessing of a 300-word chapter, as a session reset does it.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "core/option.h"
#include "core/record.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/en/pre.h"
#include "testkit/dict_builder.h"

namespace {

struct Fixture {
  pev::Option option;
  pev::dict::ZipDict dict;
  std::unique_ptr<pev::pre::EnPreProcess> pre;
  Fixture() {
    const std::string data = PEV_EN_TEST_DATA;
    // PEV_EN_DICT may name a full dictionary file; the small test list otherwise.
    const char* full = std::getenv("PEV_EN_DICT");
    std::string dict_file = full != nullptr ? full : "en_bench_dict.txt";
    if (full == nullptr) {
      pev::dict_tool::BuildOptions build;
      pev::dict_tool::BuildReport report;
      pev::dict_tool::build_dictionary(data + "/words.txt", dict_file, build, report);
    }
    dict.init(dict_file);
    option.lang = "en-US";
    option.cmu_dict_path = dict_file;
    option.bpe_path = data + "/bpe.txt";
    option.pre_bpe_path = data + "/pre_bpe.txt";
    option.common_word_path = data + "/common.txt";
    pre = std::make_unique<pev::pre::EnPreProcess>(&option);
  }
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
    const int status = fixture.pre->process(words, text, "chapter", &fixture.dict, {}, {}, "CMU", 1);
    benchmark::DoNotOptimize(status);
  }
  state.counters["words"] = static_cast<double>(words.size());
}
BENCHMARK(BM_ResetChapter)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
