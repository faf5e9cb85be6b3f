// Load and lookup cost of the full English pronunciation dictionary.
// The file is the one scripts/build_en_dict.sh writes; set PEV_EN_DICT to use
// another.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pev/dict/zipdict.h"

namespace {

// A variable that is set wins even when it is empty, because only null selects the built-in
// default path.
std::string dict_path() {
  const char* env = std::getenv("PEV_EN_DICT");
  return env != nullptr ? env : PEV_DEFAULT_EN_DICT;
}

void BM_ZipDictLoad(benchmark::State& state) {
  const std::string path = dict_path();
  size_t entries = 0;
  // Each pass builds and destroys its own dictionary, so the time covers reading, checking and
  // freeing the tables.
  for (auto _ : state) {
    pev::dict::ZipDict dict;
    if (dict.init(path) != 0) {
      // SkipWithError only marks the run as failed; the return is what leaves the loop.
      state.SkipWithError(("cannot load " + path + "; run scripts/build_en_dict.sh").c_str());
      return;
    }
    entries = dict.size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ZipDictLoad)->Unit(benchmark::kMillisecond);

void BM_ZipDictLookup(benchmark::State& state) {
  // Loaded once before the timed loop, so the load does not count towards the lookup time.
  pev::dict::ZipDict dict;
  if (dict.init(dict_path()) != 0) {
    state.SkipWithError("dictionary missing; run scripts/build_en_dict.sh");
    return;
  }
  const std::vector<std::string> words = {"the",  "pronunciation", "hello", "dictionary", "learner",  "sentence",
                                          "word", "reference",     "cat",   "through",    "notaword", "tomato"};
  // Kept across passes: a hit clears the vector but leaves its capacity for the next lookup.
  std::vector<pev::syllable> out;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dict.get_syllable(out, words[i]));
    i = (i + 1) % words.size();
  }
}
BENCHMARK(BM_ZipDictLookup);

}  // namespace

BENCHMARK_MAIN();
