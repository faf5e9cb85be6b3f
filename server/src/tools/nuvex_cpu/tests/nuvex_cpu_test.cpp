// The CPU kit's operations and its GRU layers against plain references; the
// GRU weights go through the project's weight-file writer and reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <spdlog/common.h>

#include "testkit/log_capture.h"
#include "testkit/weight_writer.h"
#include "tools/common/status.h"
#include "tools/nuvex/weight.h"
#include "tools/nuvex_cpu/nuvex_cpu.h"

namespace nv = vorozeruduv::nuvex;
using nuvex::TensorCpu;

namespace {

// Values beyond the shape's element count are dropped, so the same six values can fill a {3} bias
// and a {2, 3} matrix.
TensorCpu make(const std::vector<int>& shape, const std::vector<float>& values) {
  TensorCpu t;
  t.auto_resize(shape);
  for (size_t i = 0; i < values.size() && int(i) < t.size(); ++i) t.data()[i] = values[i];
  return t;
}

// Returns a copy, which lets a test keep a snapshot and compare it after the tensor has been
// handed to another operation.
std::vector<float> values(const TensorCpu& t) { return std::vector<float>(t.data(), t.data() + t.size()); }

TEST(TensorCpu, GrowthRuleKeepsTheLargestBuffer) {
  TensorCpu t;
  EXPECT_EQ(t.capacity(), 0);
  ASSERT_EQ(t.auto_resize({3, 4}), 0);
  EXPECT_EQ(t.capacity(), 12);
  const float* first = t.data();
  // 6 elements fit into the capacity of 12, so the buffer and its address must stay while only the
  // shape changes.
  ASSERT_EQ(t.auto_resize({2, 3}), 0);
  EXPECT_EQ(t.capacity(), 12);
  EXPECT_EQ(t.data(), first);
  EXPECT_EQ(t.rows(), 2);
  // 25 elements exceed 12, which forces a new buffer of exactly that capacity.
  ASSERT_EQ(t.auto_resize({5, 5}), 0);
  EXPECT_EQ(t.capacity(), 25);
  EXPECT_EQ(t.auto_resize({-1, 3}), pev::kErrFailed);
  // 2^40 elements do not fit an int. Both refused calls must leave the {5, 5} shape in place, as
  // checked next.
  EXPECT_EQ(t.auto_resize({1 << 20, 1 << 20}), pev::kErrFailed);
  EXPECT_EQ(t.shape(), (std::vector<int>{5, 5}));
  // A single dimension is read as one row.
  ASSERT_EQ(t.auto_resize({7}), 0);
  EXPECT_EQ(t.rows(), 1);
  EXPECT_EQ(t.cols(), 7);
}

TEST(Kernels, ActivationsAndSoftmaxEdges) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> in, want;
    double tol;
  };
  // The row's log-sum-exp m + log s is rounded to float, so large logits cost
  // precision in proportion to their size (half an ulp of 1000 is 3e-5).
  const Case soft[] = {{{1, 2, 3}, {0.0900306f, 0.2447285f, 0.6652409f}, 1e-6},
                       {{5}, {1}, 0},
                       {{-inf, 0}, {0, 1}, 0},
                       {{1000, 1000}, {0.5f, 0.5f}, 2e-5}};
  // For {1000, 1000} the log-sum-exp 1000.6931 is rounded by up to 3.05e-5, and the result 0.5
  // scales that error to about 1.5e-5, inside the 2e-5 allowed. The single and the infinite case
  // have to be exact: there s is 1 and its logarithm 0.
  for (const auto& c : soft) {
    TensorCpu t = make({1, int(c.in.size())}, c.in);
    ASSERT_EQ(nuvex::Softmax(&t), 0);
    for (size_t i = 0; i < c.in.size(); ++i) EXPECT_NEAR(t.data()[i], c.want[i], c.tol) << i;
  }
  // Rows of several lengths against a double-precision softmax.
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> dist(-6.0f, 6.0f);
  // Three rows per length also show that each row is normalised by itself, with its own maximum.
  for (int cols : {2, 5, 9, 33}) {
    std::vector<float> in(size_t(3 * cols));
    for (float& v : in) v = dist(gen);
    TensorCpu t = make({3, cols}, in);
    ASSERT_EQ(nuvex::Softmax(&t), 0);
    for (int r = 0; r < 3; ++r) {
      const float* row = in.data() + r * cols;
      // The reference divides by the sum directly instead of going through the logarithm, so it
      // does not repeat the rounding of the kernel.
      double m = row[0], s = 0.0;
      for (int j = 1; j < cols; ++j) m = std::max(m, double(row[j]));
      for (int j = 0; j < cols; ++j) s += std::exp(row[j] - m);
      for (int j = 0; j < cols; ++j) {
        EXPECT_NEAR(t.data()[r * cols + j], std::exp(row[j] - m) / s, 1e-6) << "cols " << cols << " at " << j;
      }
    }
  }
  // 100 and -100 are far enough out that the float results must be exactly 1 and 0, without NaN
  // from the overflowing exponential.
  TensorCpu s = make({1, 3}, {0, 100, -100});
  nuvex::Sigmoid(&s);
  EXPECT_EQ(s.data()[0], 0.5f);
  EXPECT_EQ(s.data()[1], 1.0f);
  EXPECT_EQ(s.data()[2], 0.0f);
  TensorCpu rows = make({2, 3}, {1, 2, 3, 4, 5, 6});
  float sums[2];
  ASSERT_EQ(nuvex::Sum(sums, &rows), 0);
  EXPECT_EQ(sums[0], 6.0f);
  EXPECT_EQ(sums[1], 15.0f);
  // Each element becomes 2x + 1, so 1 turns into 3 and 6 into 13.
  nuvex::Scale(&rows, 2.0f, 1.0f);
  EXPECT_EQ(values(rows), (std::vector<float>{3, 5, 7, 9, 11, 13}));
}

TEST(Ops, ShapeChecksOfTheBinaryOperations) {
  struct Case {
    std::vector<int> a, b;
    int rc;
  };
  // {6} against {1, 6} passes because shapes are compared as folded rows and columns. {2, 3}
  // against {3, 2} has equal element counts but is refused, and {4, 3} against {2, 3} shows that
  // rows are not repeated.
  const Case add_cases[] = {
      {{2, 3}, {3, 2}, pev::kErrFailed}, {{6}, {1, 6}, 0}, {{2, 3}, {2, 3}, 0}, {{4, 3}, {2, 3}, pev::kErrFailed}};
  for (const auto& c : add_cases) {
    TensorCpu a = make(c.a, {1, 2, 3, 4, 5, 6}), b = make(c.b, {1, 1, 1, 1, 1, 1});
    const std::vector<float> before = values(a);
    EXPECT_EQ(nuvex::ElemAdd(&a, &b), c.rc);
    EXPECT_EQ(nuvex::ElemMul(&a, &b), c.rc);
    // A refused operation must not have touched its first operand.
    if (c.rc != 0) {
      EXPECT_EQ(values(a), before);
    }
  }
  const Case bias_cases[] = {
      {{4, 3}, {2, 3}, pev::kErrFailed}, {{4, 3}, {3}, 0}, {{4, 3}, {1, 3}, 0}, {{4, 3}, {1, 4}, pev::kErrFailed}};
  // A bias of two rows is refused even if its width fits; one row is accepted with or without the
  // leading 1.
  for (const auto& c : bias_cases) {
    TensorCpu t = make(c.a, std::vector<float>(12, 1.0f)), bias = make(c.b, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(nuvex::BroadcastAdd(&t, &bias), c.rc);
    if (c.rc == 0) {
      // Element i lies in column i % 3, whose bias value is i % 3 + 1, so every row reads 2, 3, 4.
      for (int i = 0; i < 12; ++i) EXPECT_EQ(t.data()[i], 1.0f + float(i % 3 + 1));
    }
  }
  TensorCpu out;
  TensorCpu a = make({2, 2}, {1, 2, 3, 4}), b = make({2, 2}, {2, 2, 2, 2});
  ASSERT_EQ(nuvex::ElemMul(&out, &a, &b), 0);
  EXPECT_EQ(values(out), (std::vector<float>{2, 4, 6, 8}));
  // Written into its second operand, the product still takes the first's shape.
  TensorCpu row = make({4}, {1, 2, 3, 4}), matrix = make({1, 4}, {3, 3, 3, 3});
  ASSERT_EQ(nuvex::ElemMul(&matrix, &row, &matrix), 0);
  EXPECT_EQ(matrix.shape(), (std::vector<int>{4}));
  EXPECT_EQ(values(matrix), (std::vector<float>{3, 6, 9, 12}));
}

TEST(Ops, RowCopiesEmbeddingAndPasteStayInBounds) {
  TensorCpu table = make({3, 4}, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  TensorCpu out;
  // Ids may repeat and come in any order; each one yields its own output row.
  ASSERT_EQ(nuvex::Embedding(&out, &table, {2, 0, 2}), 0);
  EXPECT_EQ(out.shape(), (std::vector<int>{3, 4}));
  EXPECT_EQ(values(out), (std::vector<float>{20, 21, 22, 23, 0, 1, 2, 3, 20, 21, 22, 23}));
  const std::vector<float> kept = values(out);
  // An empty id list succeeds without resizing, so the rows of the previous call are still there.
  ASSERT_EQ(nuvex::Embedding(&out, &table, {}), 0);
  EXPECT_EQ(values(out), kept);
  // The table has rows 0 to 2, so 3 and -1 lie just outside on either side.
  EXPECT_EQ(nuvex::Embedding(&out, &table, {3}), pev::kErrFailed);
  EXPECT_EQ(nuvex::Embedding(&out, &table, {-1}), pev::kErrFailed);

  TensorCpu row;
  ASSERT_EQ(nuvex::CopyRow(&row, &table, 1, 1), 0);
  EXPECT_EQ(values(row), (std::vector<float>{11, 12, 13}));
  // Starting at column 4 of a table 4 wide is the allowed limit and gives an empty row; column 5
  // further down is refused.
  ASSERT_EQ(nuvex::CopyRow(&row, &table, 1, 4), 0);
  EXPECT_EQ(row.shape(), (std::vector<int>{1, 0}));
  EXPECT_EQ(nuvex::CopyRow(&row, &table, 3, 0), pev::kErrFailed);
  EXPECT_EQ(nuvex::CopyRow(&row, &table, 0, 5), pev::kErrFailed);

  TensorCpu dst = make({2, 4}, std::vector<float>(8, 0.0f));
  // Source rows come first, then destination rows: table row 2 goes to row 0 and table row 0 to
  // row 1.
  ASSERT_EQ(nuvex::CopyRows(&dst, &table, {2, 0}, {0, 1}), 0);
  EXPECT_EQ(values(dst), (std::vector<float>{20, 21, 22, 23, 0, 1, 2, 3}));
  // Refused first for a destination row beyond the two of dst, then for having fewer destinations
  // than sources.
  EXPECT_EQ(nuvex::CopyRows(&dst, &table, {0}, {2}), pev::kErrFailed);
  EXPECT_EQ(nuvex::CopyRows(&dst, &table, {0, 1}, {0}), pev::kErrFailed);

  TensorCpu patch = make({1, 2}, {7, 8});
  // The patch starts at 1 * 4 + 2 = 6 and ends at 8, exactly the size of dst. One column further
  // it would end at 9 and is refused.
  ASSERT_EQ(nuvex::PasteRow(&dst, &patch, 1, 2), 0);
  EXPECT_EQ(dst.data()[6], 7.0f);
  EXPECT_EQ(dst.data()[7], 8.0f);
  EXPECT_EQ(nuvex::PasteRow(&dst, &patch, 1, 3), pev::kErrFailed);
}

// Every refused call names its operation in the toolkit's log, once.
TEST(Ops, RefusedShapesAreReportedByName) {
  TensorCpu table = make({3, 4}, std::vector<float>(12, 1.0f)), out;
  TensorCpu a23 = make({2, 3}, std::vector<float>(6, 1.0f)), a32 = make({3, 2}, std::vector<float>(6, 1.0f));
  TensorCpu bias24 = make({2, 4}, std::vector<float>(8, 1.0f)), patch = make({1, 2}, {7, 8});
  // The lambdas hold references to the tensors above, which the cases share; that works because
  // refused calls leave them as they are. PasteRow, for example, would end at 2 * 4 + 3 + 2 = 13
  // in a table of 12 floats, and Gemm meets inner sizes 3 and 2.
  const struct {
    const char* name;
    std::function<int()> call;
    const char* line;
  } cases[] = {
      {"ElemAdd", [&] { return nuvex::ElemAdd(&a23, &a32); }, "ElemAdd error: invalid Tensor size"},
      {"ElemMul in place", [&] { return nuvex::ElemMul(&a23, &a32); }, "ElemMul error: invalid Tensor size"},
      {"ElemMul", [&] { return nuvex::ElemMul(&out, &a23, &a32); }, "ElemMul error: invalid Tensor size"},
      {"BroadcastAdd", [&] { return nuvex::BroadcastAdd(&a23, &bias24); }, "BroadcastAdd error: invalid Tensor size"},
      {"CopyRow", [&] { return nuvex::CopyRow(&out, &table, 3, 0); }, "CopyRow error: invalid Tensor size"},
      {"CopyRows", [&] { return nuvex::CopyRows(&out, &table, {0}, {2}); }, "CopyRows error: invalid Tensor size"},
      {"PasteRow", [&] { return nuvex::PasteRow(&table, &patch, 2, 3); }, "PasteRow error: invalid Tensor size"},
      {"Embedding", [&] { return nuvex::Embedding(&out, &table, {3}); }, "Embedding error: invalid Tensor size"},
      {"Gemm", [&] { return nuvex::Gemm(&out, &a23, &a23, false, false, 1.0f, 0.0f); },
       "Gemm error: invalid Tensor size"},
  };
  // The capture has to exist before the first call so that no message is missed.
  pev::testdata::ToolkitLogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), pev::kErrFailed) << c.name;
    // The whole list is compared, so a second message or one at another level fails as well.
    EXPECT_EQ(log.take_lines(), (std::vector<pev::testdata::LogLine>{{spdlog::level::err, c.line}})) << c.name;
  }
}

TEST(Ops, GemmTransposesAndChecksInnerSizes) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-1, 1);
  struct Case {
    std::vector<int> a, b;
    bool ta, tb;
  };
  // Covers the four combinations of transposition, then a one-dimensional left operand, which acts
  // as a 1 by 3 matrix and gives a [1, 2] result.
  const Case cases[] = {{{2, 3}, {4, 3}, false, true},
                        {{3, 2}, {3, 4}, true, false},
                        {{2, 3}, {3, 5}, false, false},
                        {{3, 2}, {5, 3}, true, true},
                        {{3}, {3, 2}, false, false}};
  for (const auto& c : cases) {
    TensorCpu a, b, out;
    a.auto_resize(c.a);
    b.auto_resize(c.b);
    for (int i = 0; i < a.size(); ++i) a.data()[i] = dist(gen);
    for (int i = 0; i < b.size(); ++i) b.data()[i] = dist(gen);
    // m and n are the outer sizes after transposition and k is the shared inner one, matching the
    // way Gemm derives them.
    const int m = c.ta ? a.cols() : a.rows(), k = c.ta ? a.rows() : a.cols(), n = c.tb ? b.rows() : b.cols();
    // beta is 0, so the fresh output tensor's contents must play no part in the result.
    ASSERT_EQ(nuvex::Gemm(&out, &a, &b, c.ta, c.tb, 1.0f, 0.0f), 0);
    ASSERT_EQ(out.shape(), (std::vector<int>{m, n}));
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) {
        double s = 0;
        // Element (i, p) of op(a) is stored at p * m + i when a is transposed, because its stored
        // rows are then m wide, and at i * k + p otherwise. The second factor follows the same
        // rule with widths k and n.
        for (int p = 0; p < k; ++p) {
          s += double(c.ta ? a.data()[p * m + i] : a.data()[i * k + p]) *
               (c.tb ? b.data()[j * k + p] : b.data()[p * n + j]);
        }
        EXPECT_NEAR(out.data()[i * n + j], s, 1e-5);
      }
    }
  }
  TensorCpu a = make({2, 3}, {1, 2, 3, 4, 5, 6}), b = make({2, 3}, {1, 2, 3, 4, 5, 6}), out;
  // Without transposition the inner sizes are 3 and 2.
  EXPECT_EQ(nuvex::Gemm(&out, &a, &b, false, false, 1.0f, 0.0f), pev::kErrFailed);
}

// ---- GRU layers -------------------------------------------------------------

struct Weights {
  std::vector<nv::NamedTensor> list;
  // A fixed seed makes the weights repeatable, but every add draws from this one generator, so
  // changing the order of the calls changes the values.
  std::mt19937 gen{11};
  // Queues the tensor for the weight file and returns the same values, so that the reference
  // computes with exactly what the kit loads. Values lie within plus or minus scale.
  std::vector<float> add(const std::string& name, std::vector<size_t> shape, float scale = 0.5f) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    size_t n = 1;
    for (size_t d : shape) n *= d;
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    list.push_back({name, shape, v});
    return v;
  }
};

// The row-major weight values of one GRU, kept for the reference: w_x, w_h and b produce the
// gates, the other three the candidate state.
struct GruWeights {
  std::vector<float> w_x, w_h, b, wh_x, wh_h, b_h;
};

// The gate weights are 2 * h wide because both gates are computed in one product: columns 0 to h -
// 1 give the reset gate and columns h to 2h - 1 the update gate. The prefix is joined as it is, so
// it has to bring its own slash.
GruWeights add_gru(Weights& w, const std::string& p, size_t d, size_t h) {
  GruWeights g;
  g.w_x = w.add(p + "W_x", {d, 2 * h});
  g.w_h = w.add(p + "W_h", {h, 2 * h});
  g.b = w.add(p + "b", {1, 2 * h});
  g.wh_x = w.add(p + "Wh_x", {d, h});
  g.wh_h = w.add(p + "Wh_h", {h, h});
  g.b_h = w.add(p + "b_h", {1, h});
  return g;
}

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// Reference GRU: h' = z * h + (1 - z) * tanh(x Wh_x + b_h + (r * h) Wh_h).
std::vector<double> ref_gru(const GruWeights& g, const std::vector<float>& x, size_t d, size_t h, size_t s, size_t n) {
  // The state starts at zero at row s, whatever that row is; earlier rows of x have no influence.
  std::vector<double> state(h, 0.0), out;
  for (size_t t = s; t < n; ++t) {
    std::vector<double> gate(2 * h), cand(h);
    for (size_t j = 0; j < 2 * h; ++j) {
      double v = g.b[j];
      for (size_t k = 0; k < d; ++k) v += double(x[t * d + k]) * g.w_x[k * 2 * h + j];
      for (size_t k = 0; k < h; ++k) v += state[k] * g.w_h[k * 2 * h + j];
      gate[j] = sig(v);
    }
    // All candidates are finished before the state changes, since each one reads the whole
    // previous state, scaled by the reset gate.
    for (size_t j = 0; j < h; ++j) {
      double v = g.b_h[j];
      for (size_t k = 0; k < d; ++k) v += double(x[t * d + k]) * g.wh_x[k * h + j];
      for (size_t k = 0; k < h; ++k) v += gate[k] * state[k] * g.wh_h[k * h + j];
      cand[j] = std::tanh(v);
    }
    // An update gate near 1 keeps the old state, and one near 0 replaces it by the candidate.
    // Swapping the two factors would invert the gate.
    for (size_t j = 0; j < h; ++j) state[j] = gate[h + j] * state[j] + (1.0 - gate[h + j]) * cand[j];
    // One state per step is appended, which gives n - s rows of h values, or an empty vector for s
    // = n.
    out.insert(out.end(), state.begin(), state.end());
  }
  return out;
}

// Loads the weight file into a float model, then copies it into the kit.
void load_into(const std::vector<nv::NamedTensor>& list, nuvex::ModelCpu& model) {
  const std::string path = "gru.weights";
  // The ASSERT macros only return from this helper, which must be void for them to compile; the
  // calling test carries on after a failure.
  ASSERT_EQ(nv::write_weight(path, list, false, false), 0);
  nv::Model loaded;
  std::string header;
  ASSERT_EQ(nv::load_weight(path.c_str(), loaded, header, "", false), 0);
  std::remove(path.c_str());
  for (const auto& kv : loaded.weights()) {
    auto* t = new TensorCpu;
    // The loaded shape is converted element by element to the int dimensions the kit uses.
    std::vector<int> shape(kv.second->shape().begin(), kv.second->shape().end());
    t->auto_resize(shape);
    TensorCpu::copy_inl(t->data(), kv.second->data(), kv.second->size(), sizeof(float));
    // The model owns the tensor from here on and deletes it in its destructor.
    model.add(kv.first, t);
  }
}

// Returns a flat buffer of n floats in total, not n rows; equal seeds give equal values.
std::vector<float> random_rows(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

TEST(CpuGru, ForwardMatchesReferenceFromAnyFirstRow) {
  struct Case {
    size_t d, h, rows, s, n;
  };
  // Each entry is d, h, rows, s, n. {2, 5, 6, 2, 5} processes rows 2 to 4 of 6 and expects a [3,
  // 5] output, leaving the last row unused; {4, 3, 3, 3, 3} has s = n and expects no rows at all.
  const Case cases[] = {{3, 2, 4, 0, 4}, {3, 2, 4, 1, 4}, {2, 5, 6, 2, 5}, {4, 3, 3, 3, 3}, {1, 1, 2, 0, 2}};
  for (const auto& c : cases) {
    Weights w;
    const GruWeights g = add_gru(w, "fw/", c.d, c.h);
    nuvex::ModelCpu model;
    load_into(w.list, model);
    const std::vector<float> xs = random_rows(c.rows * c.d, 5);
    TensorCpu x = make({int(c.rows), int(c.d)}, xs), out;
    const nuvex::CpuGru gru(&model);
    ASSERT_EQ(gru.forward(&out, &x, int(c.n), int(c.h), "fw/", int(c.s)), 0);
    ASSERT_EQ(out.shape(), (std::vector<int>{int(c.n - c.s), int(c.h)}));
    const std::vector<double> want = ref_gru(g, xs, c.d, c.h, c.s, c.n);
    // The reference runs in double precision, so the tolerance has to cover the float rounding
    // that builds up from step to step.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out.data()[i], want[i], 1e-5) << i;
  }
}

TEST(CpuGru, ForwardRefusesMissingWeightsAndBadRanges) {
  Weights w;
  add_gru(w, "fw/", 3, 2);
  nuvex::ModelCpu model;
  load_into(w.list, model);
  TensorCpu x = make({4, 3}, random_rows(12, 1)), out;
  const nuvex::CpuGru gru(&model);
  // Refusals in turn: a prefix without weights, 5 rows wanted from 4, a first row behind the end,
  // and a hidden size that does not match weights made for 2.
  EXPECT_EQ(gru.forward(&out, &x, 4, 2, "bw/", 0), pev::kErrFailed);
  EXPECT_EQ(gru.forward(&out, &x, 5, 2, "fw/", 0), pev::kErrFailed);
  EXPECT_EQ(gru.forward(&out, &x, 2, 2, "fw/", 3), pev::kErrFailed);
  EXPECT_EQ(gru.forward(&out, &x, 4, 3, "fw/", 0), pev::kErrFailed);
  // Two input columns do not fit weights made for three.
  TensorCpu narrow = make({4, 2}, random_rows(8, 2));
  EXPECT_EQ(gru.forward(&out, &narrow, 4, 2, "fw/", 0), pev::kErrFailed);
  TensorCpu zero_zero;
  // First row equal to n is a valid empty range, not an error.
  ASSERT_EQ(gru.forward(&zero_zero, &x, 2, 2, "fw/", 2), 0);
  EXPECT_EQ(zero_zero.rows(), 0);
}

TEST(CpuGru, RecurrenceWithAttentionMatchesReference) {
  struct Case {
    size_t n;
  };
  // Context rows are f = 6 wide, twice the hidden size; a is the width of the attention space and
  // k the number of output columns.
  const size_t h = 3, f = 2 * h, a = 4, k = 5;
  // A single context row is the smallest accepted input and must give a [0, 5] output, as there is
  // one output row fewer than context rows.
  for (size_t n : {size_t(1), size_t(2), size_t(4)}) {
    Weights w;
    const GruWeights g = add_gru(w, "gru1/", f, h);
    const std::vector<float> wa_h = w.add("Wa_h", {h, a}), wa_y = w.add("Wa_y", {a, 1}), wf_c = w.add("Wf_c", {f, h}),
                             wf_f = w.add("Wf_f", {h, h}), wf_h = w.add("Wf_h", {h, h}), bf = w.add("bf", {1, h}),
                             wy = w.add("Wy", {h, k}), by = w.add("by", {1, k});
    nuvex::ModelCpu model;
    load_into(w.list, model);
    const std::vector<float> ctx = random_rows(n * f, 21), proj = random_rows(n * a, 22);
    TensorCpu context = make({int(n), int(f)}, ctx), projected = make({int(n), int(a)}, proj), out;
    const nuvex::CpuGru gru(&model);
    ASSERT_EQ(gru.recurrence(&out, &context, &projected, int(n), int(h)), 0) << n;
    ASSERT_EQ(out.shape(), (std::vector<int>{int(n - 1), int(k)}));

    // Reference: attention over all context rows, fusion gate, softmax.
    const std::vector<double> states = ref_gru(g, ctx, f, h, 1, n);
    for (size_t i = 0; i + 1 < n; ++i) {
      std::vector<double> e(n);
      double sum = 0;
      for (size_t r = 0; r < n; ++r) {
        double v = 0;
        for (size_t c = 0; c < a; ++c) {
          double q = 0;
          // The attention query uses the state of the step before. The first step has none, so q
          // stays 0 and only the projected context is scored.
          if (i > 0) {
            for (size_t j = 0; j < h; ++j) q += states[(i - 1) * h + j] * wa_h[j * a + c];
          }
          v += std::tanh(proj[r * a + c] + q) * wa_y[c];
        }
        // No maximum is subtracted here: each of the four terms is below 0.5 in size, so v stays
        // between -2 and 2 and its exponential cannot overflow.
        e[r] = std::exp(v);
        sum += e[r];
      }
      std::vector<double> wctx(f, 0.0), l(h, 0.0), fuse(h), y(k);
      for (size_t r = 0; r < n; ++r) {
        // The normalised scores sum to 1, making wctx a weighted mean of all context rows,
        // including row 0 that the GRU itself skips.
        for (size_t c = 0; c < f; ++c) wctx[c] += e[r] / sum * ctx[r * f + c];
      }
      for (size_t j = 0; j < h; ++j) {
        for (size_t c = 0; c < f; ++c) l[j] += wctx[c] * wf_c[c * h + j];
      }
      for (size_t j = 0; j < h; ++j) {
        double v = bf[j];
        // The fusion gate looks at the attended context l and at the current state i, not at the
        // previous one used for the query.
        for (size_t c = 0; c < h; ++c) v += l[c] * wf_f[c * h + j] + states[i * h + c] * wf_h[c * h + j];
        // The gate scales only the attended context; the state is added in full.
        fuse[j] = sig(v) * l[j] + states[i * h + j];
      }
      double m = -1e300, z = 0;
      for (size_t c = 0; c < k; ++c) {
        y[c] = by[c];
        for (size_t j = 0; j < h; ++j) y[c] += fuse[j] * wy[j * k + c];
        m = std::max(m, y[c]);
      }
      // The logits are shifted by their maximum, so the largest term is exactly 1 and z is at
      // least 1.
      for (size_t c = 0; c < k; ++c) z += std::exp(y[c] - m);
      for (size_t c = 0; c < k; ++c) EXPECT_NEAR(out.data()[i * k + c], std::exp(y[c] - m) / z, 1e-5) << n << "," << i;
    }
  }
}

TEST(CpuGru, RecurrenceRefusesContextOfTheWrongSize) {
  Weights w;
  add_gru(w, "gru1/", 6, 3);
  // All names are present, so a refusal comes from the {1, 1} sizes, which cannot fit a hidden
  // size of 3, and not from a missing weight.
  for (const char* name : {"Wa_h", "Wa_y", "Wf_c", "Wf_f", "Wf_h", "bf", "Wy", "by"}) w.add(name, {1, 1});
  nuvex::ModelCpu model;
  load_into(w.list, model);
  // Three rows of 6 are the right context for n = 3 and h = 3, which leaves the attention weights
  // as the mismatch in the first call.
  TensorCpu context = make({3, 6}, random_rows(18, 1)), projected = make({3, 4}, random_rows(12, 2)), out;
  const nuvex::CpuGru gru(&model);
  EXPECT_EQ(gru.recurrence(&out, &context, &projected, 3, 3),
            pev::kErrFailed);  // attention weights of the wrong shapes
  // Asks for 4 rows although both inputs have 3; the call after it asks for none, which is refused
  // as well.
  EXPECT_EQ(gru.recurrence(&out, &context, &projected, 4, 3), pev::kErrFailed);
  EXPECT_EQ(gru.recurrence(&out, &context, &projected, 0, 3), pev::kErrFailed);
}

}  // namespace
