/*
 * Turns tables of probabilities into input for a CTC search: the identity heads leave encoder
 * frames as they are, so log frames made from a table reach the search unchanged. Both generators
 * fill a row with raw positive values and normalise it last. Every draw comes from one generator
 * seeded by the caller, so adding, dropping or reordering a draw changes all the rows that follow.
 */
#include "testkit/ctc_fixture.h"

#include <cmath>
#include <random>

namespace pev {
namespace testdata {

namespace nv = vorozeruduv::nuvex;

namespace {

void add_head(nv::Model& model, const char* prefix, size_t units) {
  auto* weight = new nv::Tensor(units, units);
  // The diagonal of a square matrix stored flat lies units + 1 apart: with 3 units, indices 0, 4
  // and 8.
  for (size_t i = 0; i < units * units; ++i) weight->data()[i] = i % (units + 1) == 0 ? 1.0f : 0.0f;
  auto* bias = new nv::Tensor(std::vector<size_t>{units});
  for (size_t i = 0; i < units; ++i) bias->data()[i] = 0.0f;
  model.add(std::string(prefix) + ".weight", weight);
  model.add(std::string(prefix) + ".bias", bias);
}

// Uniform value in [0, 1) from the generator's raw output.
double unit_value(std::mt19937& rng) { return static_cast<double>(rng() >> 5) / 134217728.0; }

void normalise(std::vector<float>& row) {
  double sum = 0.0;
  for (float v : row) sum += v;
  for (float& v : row) v = static_cast<float>(v / sum);
}

}  // namespace

void add_identity_ctc_heads(nv::Model& model, size_t units, bool phone_only) {
  add_head(model, "ctc.ctc_lo", units);
  if (!phone_only) add_head(model, "ctc_word.ctc_lo", units);
}

// All rows must be as long as the first. A zero probability would become minus infinity; the
// generators below give only positive values.
nv::Tensor log_frames(const Posteriors& rows) {
  const size_t units = rows.empty() ? 0 : rows[0].size();
  nv::Tensor t(std::vector<size_t>{1, rows.size(), units});
  for (size_t f = 0; f < rows.size(); ++f) {
    for (size_t u = 0; u < units; ++u) t.data()[f * units + u] = std::log(rows[f][u]);
  }
  return t;
}

Posteriors random_posteriors(size_t frames, size_t units, unsigned seed) {
  std::mt19937 rng(seed);
  Posteriors rows(frames, std::vector<float>(units));
  for (auto& row : rows) {
    // Exponential spacings give a uniform point of the simplex.
    for (float& v : row) v = static_cast<float>(-std::log(1.0 - unit_value(rng)) + 1e-6);
    normalise(row);
  }
  return rows;
}

Posteriors peaky_posteriors(size_t frames, size_t units, unsigned seed, double blank_share) {
  std::mt19937 rng(seed);
  Posteriors rows(frames, std::vector<float>(units));
  const double tail = 1e-3 / static_cast<double>(units);  // mean tail value: the tail sums to about 0.001
  for (auto& row : rows) {
    double tail_sum = 0.0;
    for (float& v : row) tail_sum += v = static_cast<float>(tail * (0.5 + unit_value(rng)));
    if (unit_value(rng) < blank_share) {
      row[0] = static_cast<float>(tail_sum * 199.0);  // blank 0.995 after normalising
    } else {
      // Unit 0 is blank, so the lead comes from 1 to units - 1. This needs at least 2 units, or
      // the remainder would divide by zero.
      const size_t lead = 1 + rng() % (units - 1);
      row[lead] = static_cast<float>(0.6 + 0.3 * unit_value(rng));
      for (int r = 0; r < 3; ++r) row[rng() % units] += static_cast<float>(0.05 * unit_value(rng));
    }
    normalise(row);
  }
  return rows;
}

}  // namespace testdata
}  // namespace pev
