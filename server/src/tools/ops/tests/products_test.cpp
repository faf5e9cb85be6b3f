// Products and convolutions against plain loop references.
#include <gtest/gtest.h>

#include <functional>

#include <spdlog/common.h>

#include "testkit/log_capture.h"
#include "tools/ops/ops.h"
#include "tools/ops/tests/reference.h"

namespace nv = vorozeruduv::nuvex;
using namespace opstest;

namespace {

TEST(Gemm, AllTransposeCombinationsAndBeta) {
  struct Case {
    Shape a, b;
    bool ta, tb;
    float alpha, beta;
    bool row_first;
  };
  // {1, 5, 7} and {7} check that operands of other ranks are read as matrices. The last case has
  // an inner size of zero: its product is all zeros, so with beta 1 the output must keep its old
  // values.
  const Case cases[] = {{{2, 3}, {4, 3}, false, true, 1, 0, false},     {{2, 3}, {4, 3}, false, true, 1, 0, true},
                        {{3, 2}, {3, 4}, true, false, 2, 0, false},     {{3, 2}, {4, 3}, true, true, 1, 1, false},
                        {{5, 7}, {7, 6}, false, false, 0.5f, 1, false}, {{1, 5, 7}, {7, 3}, false, false, 1, 0, false},
                        {{7}, {7, 2}, false, false, 1, 0, false},       {{3, 4}, {4, 5}, false, false, 1, 1, true},
                        {{2, 0}, {0, 3}, false, false, 1, 1, false}};
  unsigned seed = 900;
  for (const auto& c : cases) {
    const Tensor a = random_tensor(c.a, seed++), b = random_tensor(c.b, seed++);
    // After the optional transposes the product is m by k times k by n. For {3, 2} and {4, 3},
    // both transposed, that gives m = 2, k = 3 and n = 4.
    const size_t m = c.ta ? a.cols() : a.rows(), k = c.ta ? a.rows() : a.cols(), n = c.tb ? b.rows() : b.cols();
    Tensor out = random_tensor({m, n}, seed++);
    std::vector<double> want = ref_matmul(a.data(), b.data(), m, k, n, c.ta, c.tb);
    // This must run before the call, which overwrites the old output that beta scales. With alpha
    // 0.5 and beta 1, a product of 4 over an old value of 3 gives 5.
    for (size_t i = 0; i < want.size(); ++i) want[i] = c.alpha * want[i] + c.beta * out.data()[i];
    const std::string what = str(c.a) + "x" + str(c.b);
    ASSERT_EQ(nv::gemm(&out, &a, &b, c.ta, c.tb, c.alpha, c.beta, c.row_first), 0) << what;
    EXPECT_EQ(out.shape(), (Shape{m, n})) << what;
    // The reference sums in double and the operation returns floats, so a small tolerance is
    // needed here, unlike in tests that only move values.
    expect_near_all(values(out), want, 1e-5, "gemm " + what);
  }
}

TEST(Gemm, InnerDimensionMismatchIsAnError) {
  const Tensor a = random_tensor({2, 3}, 1), b = random_tensor({4, 3}, 2);
  // The output has a shape no valid result would have, which shows that a refusal leaves the shape
  // alone as well as the values.
  Tensor out = random_tensor({3}, 3);
  const std::vector<float> before = values(out);
  EXPECT_EQ(nv::gemm(&out, &a, &b, false, false, 1, 0, false), pev::kErrBadShape);
  // With both transposed the inner sizes are 2 and 3, and with neither they are 3 and 4. Only
  // transposing b alone would fit these two shapes.
  EXPECT_EQ(nv::gemm(&out, &a, &b, true, true, 1, 0, false), pev::kErrBadShape);
  EXPECT_EQ(values(out), before);
  EXPECT_EQ(out.shape(), (Shape{3}));
  Tensor y;
  EXPECT_EQ(nv::gemv(&y, &a, &a, false, 1, 0, false), 0);  // six floats cover three columns
  // Two floats cannot cover the three columns of a, so this vector is refused while the larger
  // operand above was accepted.
  const Tensor short_x = random_tensor({2}, 4);
  EXPECT_EQ(nv::gemv(&y, &a, &short_x, false, 1, 0, false), pev::kErrBadShape);
}

TEST(Gemm, OutputMayBeAnOperand) {
  const Tensor a = random_tensor({3, 3}, 5), b = random_tensor({3, 3}, 6);
  // The reference comes from a and b, which no call modifies. Each output entry needs a full row
  // of the old x, so writing results straight into x would spoil later entries.
  const std::vector<double> want = ref_matmul(a.data(), b.data(), 3, 3, 3);
  Tensor x(a);
  ASSERT_EQ(nv::gemm(&x, &x, &b, false, false, 1, 0, false), 0);
  expect_near_all(values(x), want, 1e-5, "c is a");
  Tensor m(a);
  ASSERT_EQ(nv::matmul(&m, &b), 0);
  expect_near_all(values(m), want, 1e-5, "matmul in place");
}

// y = alpha * op(a) * x + beta * y, with y already holding values: beta
// must scale what y held, not replace it.
TEST(Gemv, MatrixVectorBothWaysAndBeta) {
  struct Case {
    const char* name;
    bool trans;
    float alpha, beta;
    bool row_first;
  };
  const Case cases[] = {{"plain", false, 1, 0, false},
                        {"transposed, row-first line", true, 1, 0, true},
                        {"alpha 2, beta 0.5", false, 2, 0.5f, false},
                        {"transposed, beta 1 accumulates", true, 1, 1, false},
                        {"alpha 0, beta -1 only scales y", false, 0, -1, false}};
  const Tensor a = random_tensor({4, 6}, 10);
  unsigned seed = 11;
  for (const auto& c : cases) {
    // Transposing the 4 by 6 matrix swaps the roles: y then has 6 entries and x has 4.
    const size_t len = c.trans ? 6 : 4, inner = c.trans ? 4 : 6;
    // x as a column for the plain product, as a flat vector when transposed.
    const Tensor x = c.trans ? random_tensor({inner}, seed++) : random_tensor({inner, 1}, seed++);
    Tensor y = random_tensor({len, 1}, seed++);
    // The vector is passed as a matrix of one column, so the matrix reference serves here too.
    std::vector<double> want = ref_matmul(a.data(), x.data(), len, inner, 1, c.trans);
    // With alpha 2 and beta 0.5, a product of 3 over an old value of 4 gives 8. The alpha 0 case
    // expects exactly the negated old y.
    for (size_t i = 0; i < len; ++i) want[i] = c.alpha * want[i] + c.beta * y.data()[i];
    ASSERT_EQ(nv::gemv(&y, &a, &x, c.trans, c.alpha, c.beta, c.row_first), 0) << c.name;
    EXPECT_EQ(y.shape(), (Shape{len, 1})) << c.name;
    expect_near_all(values(y), want, 1e-5, std::string("gemv ") + c.name);
  }
}

// Reference batched product with broadcast leading dimensions.
std::vector<double> ref_batched(const Tensor& a, const Tensor& b, Shape& shape) {
  const size_t r = a.dim();
  // b is aligned to the right by putting ones in front, so {4, 5} against {2, 3, 4} counts as {1,
  // 4, 5}. a must have at least as many axes as b, or the unsigned difference would wrap.
  Shape bs(r - b.dim(), 1);
  bs.insert(bs.end(), b.shape().begin(), b.shape().end());
  const size_t m = a.shape()[r - 2], k = a.shape()[r - 1], n = bs[r - 1];
  shape.assign(r, 0);
  // Taking the larger extent is right only when both are equal or one of them is 1. Other
  // combinations must not be passed in.
  for (size_t i = 0; i + 2 < r; ++i) shape[i] = std::max(a.shape()[i], bs[i]);
  shape[r - 2] = m;
  shape[r - 1] = n;
  const Shape lead(shape.begin(), shape.end() - 2);
  std::vector<double> out;
  for (size_t l = 0; l < count(lead); ++l) {
    const Shape idx = unflatten(l, lead);
    size_t ia = 0, ib = 0;
    for (size_t d = 0; d < lead.size(); ++d) {
      // The leading index is folded into a matrix number separately for each operand, and an axis
      // of extent one adds nothing, so its matrix is reused. For {1, 2, 3, 4} by {2, 1, 4, 5}, the
      // leading index {1, 0} pairs matrix 0 of a with matrix 1 of b.
      ia = ia * a.shape()[d] + (a.shape()[d] == 1 ? 0 : idx[d]);
      ib = ib * bs[d] + (bs[d] == 1 ? 0 : idx[d]);
    }
    const std::vector<double> c = ref_matmul(a.data() + ia * m * k, b.data() + ib * k * n, m, k, n);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

TEST(Matmul, BatchedAndBroadcastShapes) {
  struct Case {
    Shape a, b;
  };
  const Case cases[] = {{{2, 3, 4}, {4, 5}},          {{1, 3, 4}, {2, 4, 5}},       {{2, 3, 4}, {1, 4, 5}},
                        {{1, 2, 3, 4}, {2, 1, 4, 5}}, {{1, 4, 6, 8}, {1, 4, 8, 6}}, {{2, 2, 3, 4}, {4, 2}},
                        {{3, 1, 4}, {3, 4, 1}},       {{1, 4, 5, 5}, {1, 1, 5, 2}}};
  unsigned seed = 1000;
  for (const auto& c : cases) {
    const Tensor a = random_tensor(c.a, seed++), b = random_tensor(c.b, seed++);
    Shape shape;
    const std::vector<double> want = ref_batched(a, b, shape);
    const std::string what = str(c.a) + "x" + str(c.b);
    Tensor out;
    ASSERT_EQ(nv::matmul(&out, &a, &b), 0) << what;
    EXPECT_EQ(out.shape(), shape) << what;
    expect_near_all(values(out), want, 1e-5, "matmul " + what);
    // The result can be larger than the operand it replaces: {1, 3, 4} by {2, 4, 5} turns 12
    // floats into 30.
    Tensor in_place(a);
    ASSERT_EQ(nv::matmul(&in_place, &b), 0) << what;
    expect_near_all(values(in_place), want, 1e-5, "matmul in place " + what);
  }
  const Tensor a = random_tensor({3, 4}, 1), b = random_tensor({4, 2}, 2);
  Tensor out;
  ASSERT_EQ(nv::matmul(&out, &a, &b), 0);
  expect_near_all(values(out), ref_matmul(a.data(), b.data(), 3, 4, 2), 1e-5, "two-dimensional");
}

TEST(Matmul, ErrorCodes) {
  struct Case {
    Shape a, b;
    int rc;
  };
  // Leading extents that differ without either being 1, such as 2 and 3, are a bad shape, as are
  // unequal inner sizes. An a of lower rank than b is a rank mismatch, and five axes are not
  // supported.
  const Case cases[] = {{{2, 3, 4}, {3, 4, 5}, pev::kErrBadShape},
                        {{3, 4}, {2, 4, 5}, pev::kErrRankMismatch},
                        {{1, 1, 1, 1, 2}, {2, 2}, pev::kErrNotSupported},
                        {{2, 3, 4}, {2, 5, 5}, pev::kErrBadShape},
                        {{3, 4}, {5, 2}, pev::kErrBadShape},
                        {{2, 2, 3, 4}, {3, 1, 4, 2}, pev::kErrBadShape}};
  for (const auto& c : cases) {
    const Tensor a = random_tensor(c.a, 1), b = random_tensor(c.b, 2);
    Tensor out = random_tensor({2}, 3);
    const std::vector<float> before = values(out);
    EXPECT_EQ(nv::matmul(&out, &a, &b), c.rc) << str(c.a) << str(c.b);
    EXPECT_EQ(values(out), before);
  }
}

TEST(Linear, FoldsLeadingDimensionsIntoOneProduct) {
  struct Case {
    Shape x;
    size_t out;
    bool bias;
  };
  // The cases include a single output feature and an input with no rows, whose result is empty but
  // must still have the shape {1, 0, 3}.
  const Case cases[] = {{{1, 5, 8}, 16, true},
                        {{1, 5, 8}, 16, false},
                        {{2, 3, 4, 6}, 5, true},
                        {{1, 1, 3}, 1, true},
                        {{1, 0, 4}, 3, true}};
  unsigned seed = 1100;
  for (const auto& c : cases) {
    const size_t in = c.x.back();
    const Tensor x = random_tensor(c.x, seed++), w = random_tensor({c.out, in}, seed++),
                 b = random_tensor({c.out}, seed++);
    // All axes but the last are folded into rows, so {2, 3, 4, 6} becomes 144 / 6 = 24 rows of
    // six. The last extent must not be zero because of this division.
    const size_t rows = x.size() / in;
    // The weight is stored as outputs by inputs, so it enters the product transposed.
    std::vector<double> want = ref_matmul(x.data(), w.data(), rows, in, c.out, false, true);
    if (c.bias) {
      // Results lie row by row with c.out values each, so the remainder is the output feature
      // whose bias applies.
      for (size_t i = 0; i < want.size(); ++i) want[i] += b.data()[i % c.out];
    }
    Shape shape = c.x;
    shape.back() = c.out;
    const std::string what = str(c.x) + " to " + std::to_string(c.out);
    Tensor out;
    ASSERT_EQ(nv::linear(&out, &x, &w, c.bias ? &b : nullptr), 0) << what;
    EXPECT_EQ(out.shape(), shape) << what;
    expect_near_all(values(out), want, 1e-5, "linear " + what);
    Tensor in_place(x);
    ASSERT_EQ(nv::linear(&in_place, &w, c.bias ? &b : nullptr), 0) << what;
    EXPECT_EQ(in_place.shape(), shape) << what;
    expect_near_all(values(in_place), want, 1e-5, "linear in place " + what);
  }
}

TEST(Linear, ShapeErrors) {
  const Tensor w = random_tensor({16, 8}, 1);
  const Tensor b15 = random_tensor({15}, 2);
  struct Case {
    Shape x;
    const Tensor* bias;
  };
  // These are an input of rank two, seven features against the weight's eight, and a bias of 15
  // for 16 outputs. A null bias means none is added.
  const Case cases[] = {{{5, 8}, nullptr}, {{1, 5, 7}, nullptr}, {{1, 5, 8}, &b15}};
  for (const auto& c : cases) {
    Tensor x = random_tensor(c.x, 3);
    const std::vector<float> before = values(x);
    EXPECT_EQ(nv::linear(&x, &w, c.bias), pev::kErrBadShape) << str(c.x);
    EXPECT_EQ(values(x), before);
    EXPECT_EQ(x.shape(), c.x);
  }
  Tensor x = random_tensor({1, 2, 8}, 4);
  // A weight of rank three is refused even though its last extent matches the input.
  const Tensor w3 = random_tensor({2, 2, 8}, 5);
  EXPECT_EQ(nv::linear(&x, &w3, nullptr), pev::kErrBadShape);
}

// Reference one-dimensional convolution with zero padding at both ends;
// depthwise when the weight has one input channel per group.
std::vector<double> ref_conv1d(const Tensor& x, const Tensor& w, const Tensor* bias, size_t stride, size_t pad,
                               bool depthwise, Shape& shape) {
  const size_t n = x.shape()[0], ch = x.shape()[1], len = x.shape()[2];
  const size_t o = w.shape()[0], in = w.shape()[1], k = w.shape()[2];
  // The division rounds down, dropping a last step that does not fit: length 10, padding 2, kernel
  // 3 and stride 2 give 11 / 2 + 1 = 6. The padded input must be at least as long as the kernel
  // and the stride nonzero, or the unsigned arithmetic fails.
  const size_t lo = (len + 2 * pad - k) / stride + 1;
  shape = {n, o, lo};
  std::vector<double> out(n * o * lo);
  for (size_t b = 0; b < n; ++b) {
    for (size_t oc = 0; oc < o; ++oc) {
      for (size_t t = 0; t < lo; ++t) {
        double s = bias ? bias->data()[oc] : 0.0;
        for (size_t ic = 0; ic < in; ++ic) {
          // In the depthwise form the weight has a single input channel, so ic stays zero and each
          // output channel reads the input channel of the same number.
          const size_t xc = depthwise ? oc : ic;
          for (size_t m = 0; m < k; ++m) {
            // The position is computed signed because it can lie before the input: the first
            // kernel value at the first step with padding 1 is at -1. Skipping such positions
            // below equals multiplying by zero.
            const long pos = long(t * stride + m) - long(pad);
            if (pos < 0 || pos >= long(len)) continue;
            s += double(w.data()[(oc * in + ic) * k + m]) * x.data()[(b * ch + xc) * len + pos];
          }
        }
        out[(b * o + oc) * lo + t] = s;
      }
    }
  }
  return out;
}

TEST(Conv1d, StridePaddingBiasAndDepthwise) {
  struct Case {
    Shape x, w;
    size_t stride, pad;
    bool bias;
  };
  // The list mixes full and depthwise kernels, batches of one and two, and strides up to three. In
  // {1, 2, 3} with {2, 2, 3} the kernel spans the whole input, leaving one output position.
  const Case cases[] = {{{1, 4, 10}, {6, 4, 3}, 1, 1, true},
                        {{1, 4, 10}, {6, 4, 3}, 2, 0, true},
                        {{1, 4, 10}, {6, 4, 3}, 2, 2, false},
                        {{1, 4, 10}, {4, 1, 3}, 1, 0, true},
                        {{1, 8, 9}, {8, 1, 5}, 1, 2, true},
                        {{1, 6, 20}, {6, 1, 4}, 3, 1, false},
                        {{1, 3, 7}, {5, 3, 1}, 1, 0, true},
                        {{2, 3, 7}, {5, 3, 3}, 1, 1, true},
                        {{2, 5, 11}, {5, 1, 3}, 2, 1, true},
                        {{1, 2, 3}, {2, 2, 3}, 1, 0, false},
                        {{1, 256, 30}, {256, 1, 15}, 1, 0, true},
                        // 21 outputs: a block of sixteen, one of four and one scalar position.
                        {{2, 3, 25}, {3, 1, 5}, 1, 0, true},
                        {{1, 2, 20}, {2, 1, 3}, 1, 2, false},
                        // Kernel widths above 1 with padding, both layouts
                        // (five and four floats per kernel row).
                        {{1, 6, 13}, {4, 6, 5}, 1, 2, true},
                        {{1, 6, 13}, {4, 6, 5}, 2, 2, true},
                        {{1, 3, 12}, {2, 3, 4}, 3, 1, false},
                        {{2, 4, 9}, {3, 4, 5}, 2, 0, true}};
  unsigned seed = 1200;
  for (const auto& c : cases) {
    const Tensor x = random_tensor(c.x, seed++), w = random_tensor(c.w, seed++), b = random_tensor({c.w[0]}, seed++);
    // Differing channel counts mark the depthwise cases, which holds because every other case in
    // the list has a weight with as many input channels as x.
    const bool depthwise = c.x[1] != c.w[1];
    Shape shape;
    const std::vector<double> want = ref_conv1d(x, w, c.bias ? &b : nullptr, c.stride, c.pad, depthwise, shape);
    const std::string what = str(c.x) + "*" + str(c.w) + " s" + std::to_string(c.stride) + " p" + std::to_string(c.pad);
    Tensor y(x);
    // The operation replaces its input with the result, so x stays intact only because y is a
    // copy.
    ASSERT_EQ(nv::conv1d(&y, &w, c.stride, c.bias ? &b : nullptr, c.pad), 0) << what;
    EXPECT_EQ(y.shape(), shape) << what;
    expect_near_all(values(y), want, 1e-5, "conv1d " + what);
  }
}

TEST(Conv1d, ShapeErrorsLeaveTheInput) {
  struct Case {
    Shape x, w;
    size_t stride, pad;
    size_t bias;
  };
  // The refusals are, in order: an input and a weight of wrong rank, a bias of 5 for 6 outputs, 3
  // weight channels for 4, 2 weight channels that are neither full nor depthwise, an input shorter
  // than the kernel, a zero stride, a zero kernel width, and a padded length of 2 + 2 = 4 under a
  // kernel of 5.
  const Case cases[] = {
      {{4, 10}, {6, 4, 3}, 1, 0, 0},    {{1, 4, 10}, {6, 12}, 1, 0, 0},   {{1, 4, 10}, {6, 4, 3}, 1, 0, 5},
      {{1, 4, 10}, {6, 3, 3}, 1, 0, 0}, {{1, 4, 10}, {4, 2, 3}, 1, 0, 0}, {{1, 4, 2}, {6, 4, 3}, 1, 0, 0},
      {{1, 4, 10}, {6, 4, 3}, 0, 0, 0}, {{1, 4, 10}, {4, 1, 0}, 1, 0, 0}, {{1, 4, 2}, {4, 1, 5}, 1, 1, 0}};
  for (const auto& c : cases) {
    Tensor x = random_tensor(c.x, 1);
    // A bias size of zero means the case has none. The empty tensor made for it is not passed on.
    const Tensor w = random_tensor(c.w, 2), b = random_tensor({c.bias}, 3);
    const std::vector<float> before = values(x);
    EXPECT_EQ(nv::conv1d(&x, &w, c.stride, c.bias ? &b : nullptr, c.pad), pev::kErrBadShape) << str(c.x) << str(c.w);
    EXPECT_EQ(values(x), before);
    EXPECT_EQ(x.shape(), c.x);
  }
}

// The reference evaluates the convolution directly from its definition, with no column matrix in
// between. x is batch, channels, height, width and the weight is outputs, channels, kernel height,
// kernel width. The weight must have as many input channels as x, since ch indexes both.
std::vector<double> ref_conv2d(const Tensor& x, const Tensor& w, const Tensor* bias, size_t stride, size_t pad,
                               Shape& shape) {
  const size_t n = x.shape()[0], ch = x.shape()[1], h = x.shape()[2], wd = x.shape()[3];
  const size_t o = w.shape()[0], kh = w.shape()[2], kw = w.shape()[3];
  // Height and width follow the same rounding-down rule. A plane of 80 by 7 with a 3 by 3 kernel
  // and stride 2 gives 77 / 2 + 1 = 39 by 4 / 2 + 1 = 3.
  const size_t ho = (h + 2 * pad - kh) / stride + 1, wo = (wd + 2 * pad - kw) / stride + 1;
  shape = {n, o, ho, wo};
  std::vector<double> out;
  for (size_t b = 0; b < n; ++b) {
    for (size_t oc = 0; oc < o; ++oc) {
      for (size_t i = 0; i < ho; ++i) {
        for (size_t j = 0; j < wo; ++j) {
          double s = bias ? bias->data()[oc] : 0.0;
          for (size_t c = 0; c < ch; ++c) {
            for (size_t u = 0; u < kh; ++u) {
              for (size_t v = 0; v < kw; ++v) {
                const long y = long(i * stride + u) - long(pad), xx = long(j * stride + v) - long(pad);
                if (y < 0 || xx < 0 || y >= long(h) || xx >= long(wd)) continue;
                s += double(w.data()[((oc * ch + c) * kh + u) * kw + v]) * x.data()[((b * ch + c) * h + y) * wd + xx];
              }
            }
          }
          // The loops run batch, output channel, row, column, so appending already yields the
          // order of the result's shape.
          out.push_back(s);
        }
      }
    }
  }
  return out;
}

TEST(Conv2d, StridePaddingAndBias) {
  struct Case {
    Shape x, w;
    size_t stride, pad;
    bool bias;
  };
  // The large cases are sized for the grouped path: 64 channels, 9 kernel values and 38 * 38
  // positions make 831744 floats, more than 3 MB. Shrinking them would leave that path untested.
  const Case cases[] = {{{1, 1, 80, 7}, {32, 1, 3, 3}, 2, 0, true},
                        {{1, 3, 6, 5}, {4, 3, 3, 3}, 1, 0, true},
                        {{1, 3, 6, 5}, {4, 3, 3, 3}, 1, 1, false},
                        {{1, 2, 7, 7}, {3, 2, 3, 3}, 2, 1, true},
                        {{2, 2, 5, 4}, {3, 2, 2, 3}, 1, 0, true},
                        {{1, 4, 9, 9}, {2, 4, 3, 3}, 3, 0, false},
                        // The subsampling's second layer, few channels.
                        {{1, 8, 11, 9}, {6, 8, 3, 3}, 2, 0, true},
                        {{2, 3, 6, 7}, {2, 3, 3, 3}, 2, 1, true},
                        // Column matrices above 2 MB go by channel groups
                        // (20, 20, 20 and 4 channels here), each adding on.
                        {{1, 64, 40, 40}, {4, 64, 3, 3}, 1, 0, true},
                        {{2, 64, 81, 81}, {3, 64, 3, 3}, 2, 0, true},
                        {{1, 64, 81, 81}, {3, 64, 3, 3}, 2, 1, false}};
  unsigned seed = 1300;
  for (const auto& c : cases) {
    const Tensor x = random_tensor(c.x, seed++), w = random_tensor(c.w, seed++), b = random_tensor({c.w[0]}, seed++);
    Shape shape;
    const std::vector<double> want = ref_conv2d(x, w, c.bias ? &b : nullptr, c.stride, c.pad, shape);
    const std::string what = str(c.x) + "*" + str(c.w);
    Tensor y(x);
    ASSERT_EQ(nv::conv2d(&y, &w, c.stride, c.bias ? &b : nullptr, c.pad), 0) << what;
    EXPECT_EQ(y.shape(), shape) << what;
    expect_near_all(values(y), want, 1e-5, "conv2d " + what);
  }
  struct Bad {
    Shape x, w;
    size_t bias;
  };
  // A weight with one input channel for two is refused here, since conv2d has no depthwise form
  // like conv1d's. The others are a missing batch axis, a bias of 2 for 3 outputs and a height
  // below the kernel's.
  const Bad bad[] = {{{1, 2, 5, 5}, {3, 1, 3, 3}, 0},
                     {{2, 5, 5}, {3, 2, 3, 3}, 0},
                     {{1, 2, 5, 5}, {3, 2, 3, 3}, 2},
                     {{1, 2, 2, 5}, {3, 2, 3, 3}, 0}};
  for (const auto& c : bad) {
    Tensor x = random_tensor(c.x, 1);
    const Tensor w = random_tensor(c.w, 2), b = random_tensor({c.bias}, 3);
    const std::vector<float> before = values(x);
    EXPECT_EQ(nv::conv2d(&x, &w, 1, c.bias ? &b : nullptr, 0), pev::kErrBadShape) << str(c.x) << str(c.w);
    EXPECT_EQ(values(x), before);
  }
}

TEST(Img2col, LayoutsOfBothStrides) {
  // Two channels of six floats each, read as already padded rows.
  const Tensor x = random_tensor({2, 6}, 1400);
  Tensor cols;
  // The arguments after the tensor are channels, width before padding, kernel, stride and padding.
  // Width 4 with padding 1 accounts for the six floats per channel and gives (6 - 3) / 1 + 1 = 4
  // positions.
  ASSERT_EQ(nv::img2col(&cols, &x, 2, 4, 3, 1, 1), 0);
  ASSERT_EQ(cols.shape(), (Shape{6, 4}));
  for (size_t c = 0; c < 2; ++c) {
    for (size_t k = 0; k < 3; ++k) {
      // With stride 1 there is one row per channel and kernel value and one column per position,
      // so each row is a shifted run of its channel.
      for (size_t t = 0; t < 4; ++t) EXPECT_EQ(cols.data()[(c * 3 + k) * 4 + t], x.data()[c * 6 + k + t]);
    }
  }
  // Stride 2 turns the layout round: one row per position, holding the kernel windows of both
  // channels side by side. The result of the previous call is reused as the output and must take
  // the new shape.
  ASSERT_EQ(nv::img2col(&cols, &x, 2, 6, 3, 2, 0), 0);
  ASSERT_EQ(cols.shape(), (Shape{2, 6}));
  for (size_t t = 0; t < 2; ++t) {
    for (size_t c = 0; c < 2; ++c) {
      for (size_t k = 0; k < 3; ++k) EXPECT_EQ(cols.data()[t * 6 + c * 3 + k], x.data()[c * 6 + t * 2 + k]);
    }
  }
  // Two channels of eight would need 16 floats where x has 12.
  EXPECT_EQ(nv::img2col(&cols, &x, 2, 8, 3, 1, 0), pev::kErrBadShape);  // more than the tensor holds
  const Tensor planes = random_tensor({1, 4, 5}, 1401);
  // This overload takes height and width: a 4 by 5 plane with a 3 by 3 kernel has 2 * 3 = 6
  // positions, and the 9 rows are the kernel cells.
  ASSERT_EQ(nv::img2col(&cols, &planes, 1, 4, 5, 3, 1, 0), 0);
  ASSERT_EQ(cols.shape(), (Shape{9, 6}));
  for (size_t kh = 0; kh < 3; ++kh) {
    for (size_t kw = 0; kw < 3; ++kw) {
      for (size_t oh = 0; oh < 2; ++oh) {
        for (size_t ow = 0; ow < 3; ++ow) {
          EXPECT_EQ(cols.data()[(kh * 3 + kw) * 6 + oh * 3 + ow], planes.data()[(kh + oh) * 5 + kw + ow]);
        }
      }
    }
  }
}

TEST(Bias, ExtendBiasFillsEachChannelOrRow) {
  const Tensor bias = random_tensor({3}, 1500);
  Tensor out(std::vector<size_t>{2, 3, 4});
  ASSERT_EQ(nv::extend_bias(&out, &bias, {2, 3, 4}), 0);
  // Each channel is a run of four equal values, and the remainder restarts the channels with every
  // batch item. Element 13 is in run 3, which is channel 0 of the second item.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out.data()[i], bias.data()[(i / 4) % 3]);
  Tensor rows(std::vector<size_t>{2, 2, 3});
  ASSERT_EQ(nv::extend_bias_for_linear(&rows, &bias, {2, 2, 3}), 0);
  // For a linear result the bias varies along the last axis instead, so it repeats every three
  // values.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows.data()[i], bias.data()[i % 3]);
  // Three bias values fit neither four channels nor four output features.
  EXPECT_EQ(nv::extend_bias(&out, &bias, {2, 4, 4}), pev::kErrBadShape);
  EXPECT_EQ(nv::extend_bias_for_linear(&rows, &bias, {2, 2, 4}), pev::kErrBadShape);
}

}  // namespace

namespace {

// The fixed lines of the products and element-wise steps go to the toolkit's
// log: refused shapes as errors, the row-first notice as chatter.
TEST(Diagnostics, FixedLinesInTheToolkitLog) {
  const Tensor a = random_tensor({2, 3}, 1), bt = random_tensor({4, 3}, 2), w = random_tensor({16, 8}, 3);
  const Tensor b15 = random_tensor({15}, 4), one_d = random_tensor({4}, 5), bias2 = random_tensor({2, 4}, 6);
  const Tensor x3 = random_tensor({1, 5, 8}, 7), x2 = random_tensor({5, 8}, 8);
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* line;  // "" for nothing
    spdlog::level::level_enum level;
  };
  // The calls hold the tensors above by reference and build their own outputs, so one case cannot
  // change the operands of another.
  const Case cases[] = {
      {"gemm row first",
       [&] {
         Tensor c;
         return nv::gemm(&c, &a, &bt, false, true, 1, 0, true);
       },
       "ROW FIRST calculation in use!", spdlog::level::debug},
      {"gemv row first",
       [&] {
         Tensor y, x = random_tensor({3}, 9);
         return nv::gemv(&y, &a, &x, false, 1, 0, true);
       },
       "ROW FIRST calculation in use!", spdlog::level::debug},
      {"gemm",
       [&] {
         Tensor c;
         return nv::gemm(&c, &a, &bt, false, true, 1, 0, false);
       },
       "", spdlog::level::off},
      {"linear bias",
       [&] {
         Tensor c;
         return nv::linear(&c, &x3, &w, &b15);
       },
       "load_bias error: invalid Tensor size", spdlog::level::err},
      {"linear rank",
       [&] {
         // This refusal is silent: the rank of the input gives an error code but no log line,
         // unlike the bias size in the case before.
         Tensor c;
         return nv::linear(&c, &x2, &w, nullptr);
       },
       "", spdlog::level::off},
      {"elem_add",
       [&] {
         // Both operands have the same shape, so the refusal comes from their single axis and not
         // from a mismatch.
         Tensor c(one_d);
         return nv::elem_add(&c, &one_d);
       },
       "ElemAdd error: invalid Tensor size", spdlog::level::err},
      {"swish",
       [&] {
         // swish reports under the name ElemMul, so its refusal is not logged under its own name.
         Tensor c(one_d);
         return nv::swish(&c);
       },
       "ElemMul error: invalid Tensor size", spdlog::level::err},
      {"broadcast_add",
       [&] {
         Tensor c(x3);
         return nv::broadcast_add(&c, &bias2);
       },
       "BroadcastAdd error: invalid Tensor size", spdlog::level::err},
  };
  // The capture must exist before the first call, or the lines of the early cases would be missed.
  pev::testdata::ToolkitLogCapture log;
  for (const auto& c : cases) {
    // The status is ignored because only the log matters here, and several of these calls are
    // meant to be refused.
    c.call();
    std::vector<pev::testdata::LogLine> expected;
    // An empty text leaves the expected list empty, so a case without a line also fails if
    // anything is logged. The level given with such a case is not used.
    if (*c.line) expected.push_back({c.level, c.line});
    // The comparison covers only this case's line, so the capture has to hand out the lines logged
    // since the previous call and forget them.
    EXPECT_EQ(log.take_lines(), expected) << c.name;
  }
}

}  // namespace
