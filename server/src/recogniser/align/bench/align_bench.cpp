// Phone alignment at chapter size: 3000 reference phones in one-alternative
// word slots against 1500 recognised phones (about half the reference said,
// with errors), and a tenth of that; as answer modes align (no reading
// order) and as a text read aloud (sentences of ten words, which may be left
// out whole, and repeats). The grid keeps one byte of steps per cell and
// state, (n + 1) x (m + 1) x 2 bytes.
#include <benchmark/benchmark.h>

#include <random>

#include "recogniser/align/aligner.h"
#include "recogniser/align/tests/lattice.h"

namespace {

using d2azer::testing_align::Alternatives;

void BM_LatticeAlignmentChapter(benchmark::State& state) {
  const size_t ref_count = static_cast<size_t>(state.range(0)), hyp_count = static_cast<size_t>(state.range(1));
  const std::vector<std::string> inventory = {"aa", "ae", "ah", "b", "d", "eh", "f", "g",  "ih", "k", "l",
                                              "m",  "n",  "ow", "p", "r", "s",  "t", "uw", "v",  "w", "z"};
  std::mt19937 rng(3);
  std::vector<Alternatives> slots;
  std::vector<std::string> said;
  for (size_t n = 0; n < ref_count;) {
    std::vector<std::string> word(3 + rng() % 3);
    for (std::string& p : word) p = inventory[rng() % inventory.size()];
    n += word.size();
    if (said.size() < hyp_count) said.insert(said.end(), word.begin(), word.end());
    slots.push_back({word});
  }
  said.resize(hyp_count);
  for (size_t i = 0; i < said.size(); i += 7) said[i] = inventory[rng() % inventory.size()];  // errors
  const auto lattice = d2azer::testing_align::make_lattice(slots);
  const d2azer::Aligner aligner("en-US", nullptr, nullptr, nullptr);
  std::vector<std::string> ref_side, hyp_side;
  std::vector<pev::ErrType> types;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  d2azer::ReadingOrder order;
  for (size_t k = 0; k < slots.size(); ++k) order.sentence_ends.push_back(k % 10 == 9);
  d2azer::ReadingOrder* read_aloud = state.range(2) != 0 ? &order : nullptr;
  for (auto _ : state) {
    aligner.do_alignment(lattice.word_starts, lattice.predecessors, lattice.ref_phones, said, ref_side, hyp_side, types,
                         spans, d2azer::LatticeEnd::kWhole, read_aloud);
    benchmark::DoNotOptimize(types.data());
  }
  const size_t n = lattice.ref_phones.size(), m = said.size();
  state.counters["grid_MiB"] = static_cast<double>((n + 1) * (m + 1) * 2) / (1 << 20);
}
BENCHMARK(BM_LatticeAlignmentChapter)
    ->ArgNames({"ref", "heard", "read_aloud"})
    ->Args({300, 150, 0})
    ->Args({3000, 1500, 0})
    ->Args({300, 150, 1})
    ->Args({3000, 1500, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
