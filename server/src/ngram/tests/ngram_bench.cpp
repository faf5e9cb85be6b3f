// FullScore throughput on a generated trigram model, ARPA-loaded and
// binary-loaded, and the cost of loading each form.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "ngram/ngram.h"
#include "testkit/scratch.h"

namespace {

// One directory for the whole run, created on first use and kept until exit because both model
// files live in it.
const pev::testdata::ScratchDir& scratch() {
  static const pev::testdata::ScratchDir dir("pev_ngram_bench_");
  return dir;
}

// Writes the text model on the first call only; the fixed seed gives each run of a build the same
// model.
const std::string& arpa_path() {
  static const std::string path = [] {
    const std::string p = scratch().path() + "bench.arpa";
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> lp(-3.0f, -0.1f);
    const int vocab = 2000, bigrams = 20000, trigrams = 20000;
    std::ofstream out(p);
    // The extra 3 unigrams are <unk>, <s> and </s>, so the header declares 2003.
    out << "\\data\\\nngram 1=" << vocab + 3 << "\nngram 2=" << bigrams << "\nngram 3=" << trigrams << "\n\n";
    out << "\\1-grams:\n-2\t<unk>\t0\n-1\t<s>\t-0.5\n-1\t</s>\n";
    for (int i = 0; i < vocab; ++i) out << lp(rng) << "\tw" << i << '\t' << lp(rng) << '\n';
    out << "\n\\2-grams:\n";
    // Pairs must not repeat, as the loader refuses duplicates. Each first word recurs every 2000
    // lines and i / vocab then shifts the second by one: i = 0 gives "w0 w0", i = 2000 gives "w0
    // w1".
    for (int i = 0; i < bigrams; ++i)
      out << lp(rng) << "\tw" << i % vocab << " w" << (i * 7 + i / vocab) % vocab << '\t' << lp(rng) << '\n';
    out << "\n\\3-grams:\n";
    // Reuses the bigram pairs as contexts, so each trigram extends a listed bigram. The top order
    // takes no back-off column.
    for (int i = 0; i < trigrams; ++i) {
      out << lp(rng) << "\tw" << i % vocab << " w" << (i * 7 + i / vocab) % vocab << " w" << i % 13 << '\n';
    }
    out << "\n\\end\\\n";
    // The stream closes as the lambda returns, so the file is complete before a caller opens it.
    return p;
  }();
  return path;
}

const std::string& binary_path() {
  static const std::string path = [] {
    std::unique_ptr<lm::ngram::Model> m;
    lm::ngram::Model::open(arpa_path(), m);
    const std::string p = scratch().path() + "bench.bin";
    m->write_binary(p);
    return p;
  }();
  return path;
}

// Loading and drawing the words stay outside the timed loop; the fixed seed gives both forms the
// same ids.
void score_loop(benchmark::State& st, const std::string& path) {
  std::unique_ptr<lm::ngram::Model> m;
  if (lm::ngram::Model::open(path, m) != 0) {
    st.SkipWithError("load failed");
    return;
  }
  std::mt19937 rng(3);
  std::vector<lm::ngram::WordIndex> words(4096);
  for (auto& w : words) w = rng() % m->GetVocabulary().Bound();
  lm::ngram::State s = m->BeginSentenceState(), next;
  size_t i = 0;
  for (auto _ : st) {
    // The mask wraps the index at 4096, a power of two, without a division.
    benchmark::DoNotOptimize(m->FullScore(s, words[i++ & 4095], next));
    // Carrying the state forward makes each query depend on the one before, as in running text.
    s = next;
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_FullScoreArpa(benchmark::State& st) { score_loop(st, arpa_path()); }
void BM_FullScoreBinary(benchmark::State& st) { score_loop(st, binary_path()); }

void BM_LoadArpa(benchmark::State& st) {
  for (auto _ : st) {
    std::unique_ptr<lm::ngram::Model> m;
    benchmark::DoNotOptimize(lm::ngram::Model::open(arpa_path(), m));
  }
}

// The model is destroyed within the iteration, so unmapping is timed too.
void BM_LoadBinary(benchmark::State& st) {
  for (auto _ : st) {
    std::unique_ptr<lm::ngram::Model> m;
    benchmark::DoNotOptimize(lm::ngram::Model::open(binary_path(), m));
  }
}

BENCHMARK(BM_FullScoreArpa);
BENCHMARK(BM_FullScoreBinary);
BENCHMARK(BM_LoadArpa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
