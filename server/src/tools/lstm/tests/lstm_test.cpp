// LSTM layers on tiny weights written to a weight file and read back, against
// a hand-written reference recurrence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "testkit/weight_writer.h"
#include "tools/lstm/lstm.h"
#include "tools/nuvex/weight.h"
#include "tools/ops/ops.h"

namespace nv = vorozeruduv::nuvex;
using nv::Tensor;

namespace {

// Weights of one direction as flat row-major arrays, with the four gate blocks in the order i, f,
// g, o.
struct Direction {
  std::vector<float> w_ih, w_hh, b_ih, b_hh;  // [4H, D], [4H, H], 4H, 4H
};

// Values lie within plus or minus scale and depend on the seed alone. The braced return evaluates
// its fills left to right, which fixes which draws go to which array; d = 2 and h = 3 draw 24, 36,
// 12 and 12 values.
Direction random_direction(size_t d, size_t h, unsigned seed, float scale = 0.5f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  auto fill = [&](size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
  };
  return {fill(4 * h * d), fill(4 * h * h), fill(4 * h), fill(4 * h)};
}

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// One reference step in double precision with gates i, f, g, o.
void ref_step(const Direction& w, size_t d, size_t hd, const float* x, std::vector<double>& h, std::vector<double>& c) {
  // All 4H sums are finished before any state changes, because each of them reads the whole
  // previous h.
  std::vector<double> z(4 * hd);
  for (size_t k = 0; k < 4 * hd; ++k) {
    double s = double(w.b_ih[k]) + w.b_hh[k];
    for (size_t j = 0; j < d; ++j) s += double(w.w_ih[k * d + j]) * x[j];
    for (size_t j = 0; j < hd; ++j) s += double(w.w_hh[k * hd + j]) * h[j];
    z[k] = s;
  }
  for (size_t j = 0; j < hd; ++j) {
    const double i = sig(z[j]), f = sig(z[hd + j]), g = std::tanh(z[2 * hd + j]), o = sig(z[3 * hd + j]);
    // The cell is updated first, since the hidden value is taken from the new cell.
    c[j] = f * c[j] + i * g;
    h[j] = o * std::tanh(c[j]);
  }
}

// Reference bidirectional output [T, 2H].
std::vector<double> ref_bi(const Direction& fw, const Direction& bw, size_t d, size_t hd, const std::vector<float>& x,
                           size_t steps) {
  std::vector<double> out(steps * 2 * hd);
  std::vector<double> h(hd, 0.0), c(hd, 0.0);
  for (size_t t = 0; t < steps; ++t) {
    ref_step(fw, d, hd, x.data() + t * d, h, c);
    for (size_t j = 0; j < hd; ++j) out[t * 2 * hd + j] = h[j];
  }
  h.assign(hd, 0.0);
  c.assign(hd, 0.0);
  // Walks the rows from last to first and stores each state at its own row, so the reference needs
  // no reversed copy to compare with the one bi_lstm makes. The check precedes the decrement, so
  // the unsigned index ends cleanly after row 0.
  for (size_t t = steps; t-- > 0;) {
    ref_step(bw, d, hd, x.data() + t * d, h, c);
    // The backward half starts H values into the row: with H = 2, row 1 begins at 4 and its
    // backward part at 6.
    for (size_t j = 0; j < hd; ++j) out[t * 2 * hd + hd + j] = h[j];
  }
  return out;
}

// The suffix selects the naming scheme: empty for plain names, "_l0" or "_l0_reverse" for the
// layered ones.
void add_direction(std::vector<nv::NamedTensor>& out, const std::string& prefix, const std::string& suffix,
                   const Direction& w, size_t d, size_t hd) {
  out.push_back({prefix + ".weight_ih" + suffix, {4 * hd, d}, w.w_ih});
  out.push_back({prefix + ".weight_hh" + suffix, {4 * hd, hd}, w.w_hh});
  out.push_back({prefix + ".bias_ih" + suffix, {4 * hd}, w.b_ih});
  out.push_back({prefix + ".bias_hh" + suffix, {4 * hd}, w.b_hh});
}

// Writes the tensors with the project's writer and loads them into model.
void round_trip(const std::vector<nv::NamedTensor>& tensors, nv::Model& model, const std::string& name) {
  // The file is created relative to the working directory and removed after a successful load. A
  // failed ASSERT leaves only this helper, not the test that called it.
  const std::string path = name + ".weights";
  ASSERT_EQ(nv::write_weight(path, tensors, false, false), 0);
  std::string header;
  ASSERT_EQ(nv::load_weight(path.c_str(), model, header, "", false), 0);
  std::remove(path.c_str());
}

// Hidden size 8 fills two vector groups with no scalar tail, 5 mixes both loops, and the
// single-step case makes the reversal an identity.
TEST(BiLstm, MatchesReferenceRecurrenceOverSizes) {
  struct Case {
    size_t d, h, steps;
  };
  // Hidden sizes 1-3 use only the scalar lanes, 5 and 8 the vector lanes too.
  const Case cases[] = {{3, 1, 4}, {2, 2, 3}, {2, 3, 5}, {4, 5, 3}, {6, 8, 2}, {3, 5, 1}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    // Each case uses three seeds, the first one 1 and 2 here and 3 for the input. The two
    // directions get different weights, so swapped halves would show up as mismatches.
    const Direction fw = random_direction(c.d, c.h, seed++), bw = random_direction(c.d, c.h, seed++);
    std::vector<nv::NamedTensor> tensors;
    add_direction(tensors, "word_hidden.lstm", "_l0", fw, c.d, c.h);
    add_direction(tensors, "word_hidden.lstm", "_l0_reverse", bw, c.d, c.h);
    nv::Model model;
    round_trip(tensors, model, "bilstm");
    // The two layers are built alike; the flag that bi_lstm passes on each step picks the forward
    // or reverse weights.
    const lstm::Lstm forward(&model, "word_hidden.lstm", false, nullptr, nullptr);
    const lstm::Lstm backward(&model, "word_hidden.lstm", false, nullptr, nullptr);
    ASSERT_EQ(forward.input_size(), c.d);
    ASSERT_EQ(forward.hidden_size(), c.h);

    Tensor x(c.steps, c.d);
    std::mt19937 gen(seed++);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (size_t i = 0; i < x.size(); ++i) x.data()[i] = dist(gen);
    const std::vector<float> xs(x.data(), x.data() + x.size());
    const std::vector<double> want = ref_bi(fw, bw, c.d, c.h, xs, c.steps);

    Tensor out;
    ASSERT_EQ(lstm::bi_lstm(&out, &x, &forward, &backward), 0);
    // Asserting the shape first keeps the loop below within out; the leading 1 leaves the flat
    // order equal to the reference [T, 2H].
    ASSERT_EQ(out.shape(), (std::vector<size_t>{1, c.steps, 2 * c.h}));
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(out.data()[i], want[i], 1e-5) << "d=" << c.d << " h=" << c.h << " at " << i;
    }
  }
}

// With plain names the backward flag must change nothing, so both flag values are compared with
// the same single reference step.
TEST(Lstm, PlainNamesIgnoreTheDirection) {
  const size_t d = 3, h = 5;
  const Direction w = random_direction(d, h, 77);
  std::vector<nv::NamedTensor> tensors;
  add_direction(tensors, "enc", "", w, d, h);
  nv::Model model;
  round_trip(tensors, model, "plain");
  const lstm::Lstm layer(&model, "enc", true, nullptr, nullptr);
  EXPECT_EQ(layer.weight_name("weight_ih", true), "enc.weight_ih");
  EXPECT_EQ(layer.hidden_size(), h);

  Tensor x(d, 1);
  for (size_t i = 0; i < d; ++i) x.data()[i] = 0.25f * float(i) - 0.3f;
  std::vector<double> rh(h, 0.0), rc(h, 0.0);
  ref_step(w, d, h, x.data(), rh, rc);
  for (bool backward : {false, true}) {
    // Fresh state for each flag value, because lstm_cell updates c and hs in place and the second
    // pass would otherwise start from the first one's result.
    Tensor c(1, h), hs(1, h), out;
    nv::set_all(&c, 0.0f);
    nv::set_all(&hs, 0.0f);
    ASSERT_EQ(layer.lstm_cell(&out, &x, &c, &hs, backward), 0);
    ASSERT_EQ(out.shape(), (std::vector<size_t>{1, h}));
    for (size_t j = 0; j < h; ++j) {
      EXPECT_NEAR(out.data()[j], rh[j], 1e-6) << backward;
      EXPECT_NEAR(c.data()[j], rc[j], 1e-6) << backward;
    }
  }
  // The layer-0 names are absent from this model.
  const lstm::Lstm layered(&model, "enc", false, nullptr, nullptr);
  // The state contents do not matter here, as the weight lookup fails before they are read.
  Tensor c(1, h), hs(1, h), out;
  EXPECT_EQ(layered.lstm_cell(&out, &x, &c, &hs, false), pev::kErrNoResult);
}

// Zero gate inputs give sigmoid 0.5 and tanh 0, so the cell stays 0.5 * 0 + 0.5 * 0 = 0 and the
// output is exactly zero whatever the input. Hidden size 6 takes this through four vector lanes
// and two scalar ones.
TEST(Lstm, ZeroWeightsKeepTheStateAtZero) {
  const size_t d = 2, h = 6, steps = 4;
  const Direction zero{std::vector<float>(4 * h * d, 0.0f), std::vector<float>(4 * h * h, 0.0f),
                       std::vector<float>(4 * h, 0.0f), std::vector<float>(4 * h, 0.0f)};
  std::vector<nv::NamedTensor> tensors;
  add_direction(tensors, "z", "_l0", zero, d, h);
  add_direction(tensors, "z", "_l0_reverse", zero, d, h);
  nv::Model model;
  round_trip(tensors, model, "zero");
  const lstm::Lstm layer(&model, "z", false, nullptr, nullptr);
  Tensor x(steps, d);
  nv::set_all(&x, 3.0f);
  Tensor out;
  ASSERT_EQ(lstm::bi_lstm(&out, &x, &layer, &layer), 0);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out.data()[i], 0.0f);
}

TEST(Lstm, MismatchedInputsAreRefused) {
  const size_t d = 3, h = 2;
  const Direction w = random_direction(d, h, 5);
  std::vector<nv::NamedTensor> tensors;
  add_direction(tensors, "p", "_l0", w, d, h);
  add_direction(tensors, "p", "_l0_reverse", w, d, h);
  nv::Model model;
  round_trip(tensors, model, "mismatch");
  const lstm::Lstm layer(&model, "p", false, nullptr, nullptr);
  // Rows of 4 values against an input size of 3 are refused before the first step runs.
  Tensor wide(4, d + 1), out;
  EXPECT_EQ(lstm::bi_lstm(&out, &wide, &layer, &layer), pev::kErrBadShape);
  // A step beyond the output rows writes nothing.
  Tensor x(2, d), seq(1, h), c(1, h), hs(1, h);
  nv::set_all(&x, 0.5f);
  nv::set_all(&c, 0.0f);
  nv::set_all(&hs, 0.0f);
  // Step 1 needs 2 * 2 = 4 output values and seq holds 2, while the input does have its second
  // row, so the output bound alone causes the refusal.
  EXPECT_EQ(layer.lstm(&seq, &x, &c, &hs, 1, false), pev::kErrBadShape);
  // Step 0 passes the row checks in lstm, so this reaches the state size check in lstm_cell: one
  // cell value where two are needed.
  Tensor short_state(1, h - 1);
  EXPECT_EQ(layer.lstm(&seq, &x, &short_state, &hs, 0, false), pev::kErrBadShape);
  // A layer without weights reports sizes of 0, so bi_lstm sees a width mismatch and answers
  // kErrBadShape rather than the kErrNoResult of a failed lookup.
  const lstm::Lstm missing(&model, "absent", false, nullptr, nullptr);
  EXPECT_EQ(lstm::bi_lstm(&out, &x, &missing, &layer), pev::kErrBadShape);
}

TEST(Lstm, GateKernelLanesAgreeWithScalarFormulas) {
  // Hidden size 5: four vector lanes and one scalar lane.
  const size_t h = 5;
  // The periods 7, 5, 3 and 4 differ, so neighbouring lanes and gates get different inputs and a
  // mixed-up offset would alter the result.
  std::vector<float> a(4 * h), b(4 * h), bi(4 * h), bh(4 * h), hs(h, 0.0f), c(h), out(h);
  for (size_t k = 0; k < 4 * h; ++k) {
    a[k] = 0.3f * float(k % 7) - 1.0f;
    b[k] = 0.1f * float(k % 5);
    bi[k] = -0.05f * float(k % 3);
    bh[k] = 0.02f * float(k % 4);
  }
  for (size_t j = 0; j < h; ++j) c[j] = 0.2f * float(j) - 0.4f;
  // The kernel overwrites both a and c, so the expected values must come from copies taken
  // beforehand.
  const std::vector<float> a0 = a, c0 = c;
  lstm::XsimdLSTMOp(out.data(), a.data(), b.data(), bi.data(), bh.data(), hs.data(), c.data(), h);
  for (size_t j = 0; j < h; ++j) {
    // Gate input k before activation. For lane 0 the sums are -1.0 for i, 0.42 for f and -0.11 for
    // g; with c0 = -0.4 the new cell is about -0.271.
    auto z = [&](size_t k) { return double(a0[k]) + b[k] + bi[k] + bh[k]; };
    const double i = sig(z(j)), f = sig(z(h + j)), g = std::tanh(z(2 * h + j)), o = sig(z(3 * h + j));
    const double cell = f * c0[j] + i * g;
    EXPECT_NEAR(c[j], cell, 1e-6) << j;
    EXPECT_NEAR(out[j], o * std::tanh(cell), 1e-6) << j;
    // Exact equality holds because the kernel copies h to out byte for byte.
    EXPECT_EQ(out[j], hs[j]);
  }
}

}  // namespace
