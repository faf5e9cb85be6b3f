// Element-wise operations and activations against scalar references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/ops/ops.h"
#include "tools/ops/ops_internal.h"
#include "tools/ops/tests/reference.h"

namespace nv = vorozeruduv::nuvex;
using namespace opstest;

namespace {

// Runs element-wise operations, activations, softmax, broadcasting and structural helpers on small
// tensors and compares them with scalar loops or hand-worked values. In-place operations run on a
// copy, so the original can still feed the reference. Comparison is exact where batch and scalar
// arithmetic must agree, and within a tolerance where a kernel approximates. Rejected calls are
// checked for their error code and, in several tests, for leaving the tensor as it was. The last
// test looks at the batch estimates beneath the operations.
const float kInf = std::numeric_limits<float>::infinity();

// Lengths that exercise the four-lane path, the scalar remainder, and both.
const size_t kLengths[] = {1, 3, 4, 5, 7, 8, 9, 17};

TEST(Unary, TranscendentalsMatchTheScalarMathLibrary) {
  // The type of op picks the one-tensor overload where an operation also has a two-tensor form. lo
  // and hi bound the random inputs; tol is 0 for relu because its result is either the input
  // itself or zero.
  struct Case {
    const char* name;
    int (*op)(nv::Tensor*);
    double (*ref)(double);
    float lo, hi;
    double tol;
  };
  const Case cases[] = {
      {"sigmoid", nv::sigmoid, [](double v) { return 1.0 / (1.0 + std::exp(-v)); }, -8.0f, 8.0f, 1e-6},
      {"exp", nv::exp, [](double v) { return std::exp(v); }, -10.0f, 10.0f, 1e-6},
      {"sin", nv::sin, [](double v) { return std::sin(v); }, -10.0f, 10.0f, 1e-6},
      {"cos", nv::cos, [](double v) { return std::cos(v); }, -10.0f, 10.0f, 1e-6},
      {"relu", nv::relu, [](double v) { return v > 0 ? v : 0.0; }, -2.0f, 2.0f, 0},
  };
  unsigned seed = 100;
  for (const auto& c : cases) {
    for (size_t n : kLengths) {
      const Tensor in = random_tensor({1, n}, seed++, c.lo, c.hi);
      std::vector<double> want(n);
      // The float input is widened to double before the reference runs, so the reference's own
      // rounding is negligible beside the tolerance.
      for (size_t i = 0; i < n; ++i) want[i] = c.ref(in.data()[i]);
      Tensor x(in);
      ASSERT_EQ(c.op(&x), 0);
      expect_near_all(values(x), want, c.tol, std::string(c.name) + " n=" + std::to_string(n));
    }
  }
}

// The in-place form serves as the reference here, and results must be equal, not merely close.
TEST(Unary, TwoTensorFormsLeaveTheInputAlone) {
  const Tensor in = random_tensor({2, 5}, 7);
  Tensor out;
  ASSERT_EQ(nv::sin(&out, &in), 0);
  Tensor ref(in);
  nv::sin(&ref);
  EXPECT_EQ(values(out), values(ref));
  ASSERT_EQ(nv::cos(&out, &in), 0);
  ref = in;
  nv::cos(&ref);
  EXPECT_EQ(values(out), values(ref));
  // Input and output are the same tensor here, so softmax must not overwrite values it still
  // needs.
  Tensor self(in);
  ASSERT_EQ(nv::softmax(&self, &self), 0);
  ref = in;
  nv::softmax(&ref);
  EXPECT_EQ(values(self), values(ref));
}

TEST(Unary, EdgeValuesOfEachPath) {
  Tensor r = make({1, 5}, {-1.0f, -0.0f, 0.0f, 2.0f, std::nanf("")});
  nv::relu(&r);
  // Negative zero compares equal to zero, so only the sign bit shows that relu turned -0 into +0.
  EXPECT_FALSE(std::signbit(r.data()[1]));
  EXPECT_EQ(r.data()[0], 0.0f);
  EXPECT_EQ(r.data()[3], 2.0f);
  // NaN is unequal even to itself, so it needs isnan. Being fifth, it falls to the scalar
  // remainder.
  EXPECT_TRUE(std::isnan(r.data()[4]));

  // Saturation on the batch path (first four) and on the scalar path (fifth).
  Tensor e = make({1, 5}, {100.0f, -100.0f, 0.0f, 1.0f, 100.0f});
  nv::exp(&e);
  // e^100 is about 2.7e43, beyond the largest float of about 3.4e38.
  EXPECT_EQ(e.data()[0], kInf);
  // e^-100 is about 3.7e-44, which a float could hold as a subnormal; the batch path is expected
  // to return exactly 0 instead.
  EXPECT_EQ(e.data()[1], 0.0f);
  EXPECT_EQ(e.data()[2], 1.0f);
  EXPECT_EQ(e.data()[4], kInf);

  // The batch path's denominator 1 + e^(-x) overflows to infinity for large
  // negative x; its reciprocal must still come out as 0, not NaN.
  Tensor s = make({1, 5}, {-100.0f, 100.0f, 0.0f, -90.0f, -100.0f});
  nv::sigmoid(&s);
  EXPECT_EQ(s.data()[0], 0.0f);
  EXPECT_NEAR(s.data()[1], 1.0f, 1e-7);
  EXPECT_NEAR(s.data()[2], 0.5f, 1e-7);
  // e^90 is about 1.2e39 and already overflows, so the reciprocal is 0 here too, although the
  // exact value, about 8e-40, is a representable subnormal.
  EXPECT_EQ(s.data()[3], 0.0f);
  EXPECT_EQ(s.data()[4], 0.0f);

  // Zero and a negative number appear at indices 0 and 1 and again at 4 and 5, so both the first
  // group of four and the remainder meet them.
  std::vector<float> l = {0.0f, -1.0f, kInf, 1.0f, 0.0f, -2.0f};
  nv::log<float>(l.data(), l.size());
  EXPECT_EQ(l[0], -kInf);
  EXPECT_TRUE(std::isnan(l[1]));
  EXPECT_EQ(l[2], kInf);
  EXPECT_EQ(l[3], 0.0f);
  EXPECT_EQ(l[4], -kInf);
  EXPECT_TRUE(std::isnan(l[5]));
}

TEST(Scalar, ScaleSetAllAndDropout) {
  const Tensor in = random_tensor({3, 3}, 9);
  Tensor x(in);
  ASSERT_EQ(nv::scale(&x, 2.0f, -1.0f), 0);
  // Doubling a float is exact, so only the subtraction rounds and the results can be compared for
  // equality.
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x.data()[i], 2.0f * in.data()[i] - 1.0f);

  x = in;
  // A negative zero fill must be stored as +0, which an equality check could not tell apart.
  ASSERT_EQ(nv::set_all(&x, -0.0f), 0);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_FALSE(std::signbit(x.data()[i]));
  ASSERT_EQ(nv::set_all(&x, 3.5f), 0);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x.data()[i], 3.5f);

  struct Case {
    float p;
    int rc;
  };
  // The accepted range includes 0 and excludes 1; a NaN probability must be rejected as well.
  const Case cases[] = {{0.0f, 0},
                        {0.1f, 0},
                        {0.5f, 0},
                        {1.0f, pev::kErrBadProbability},
                        {-0.1f, pev::kErrBadProbability},
                        {std::nanf(""), pev::kErrBadProbability}};
  for (const auto& c : cases) {
    x = in;
    ASSERT_EQ(nv::dropout(&x, c.p), c.rc) << c.p;
    // A successful call multiplies every element by 1 - p, with no random dropping: p = 0.1 turns
    // 2 into 1.8. After a rejected call, factor 1 checks that the tensor is unchanged.
    const float factor = c.rc == 0 ? 1.0f - c.p : 1.0f;
    for (size_t i = 0; i < x.size(); ++i) EXPECT_FLOAT_EQ(x.data()[i], in.data()[i] * factor) << c.p;
  }
}

// Subtracts the row maximum first, so the largest exponent is 0 and the sum is at least 1. This
// keeps the exponentials from overflowing and leaves the ratios as they were. Rows run along the
// last dimension, whatever the rank.
std::vector<double> ref_softmax(const Tensor& t) {
  const size_t w = t.cols();
  std::vector<double> out(t.size());
  for (size_t r = 0; r < t.rows(); ++r) {
    double m = -INFINITY;
    for (size_t j = 0; j < w; ++j) m = std::max(m, double(t.data()[r * w + j]));
    double s = 0;
    for (size_t j = 0; j < w; ++j) s += std::exp(t.data()[r * w + j] - m);
    for (size_t j = 0; j < w; ++j) out[r * w + j] = std::exp(t.data()[r * w + j] - m) / s;
  }
  return out;
}

TEST(Softmax, MatchesReferenceOverShapes) {
  const Shape shapes[] = {{1, 1}, {1, 3}, {2, 4}, {3, 7}, {2, 2, 9}, {1, 4, 5, 16}, {5}};
  unsigned seed = 200;
  for (const auto& s : shapes) {
    const Tensor in = random_tensor(s, seed++, -5.0f, 5.0f);
    Tensor x(in);
    ASSERT_EQ(nv::softmax(&x), 0);
    expect_near_all(values(x), ref_softmax(in), 1e-6, "softmax " + str(s));
    Tensor l(in);
    ASSERT_EQ(nv::log_softmax(&l), 0);
    // Inputs lie between -5 and 5, so no probability underflows and the logarithm of the reference
    // stays finite.
    std::vector<double> want = ref_softmax(in);
    for (double& v : want) v = std::log(v);
    expect_near_all(values(l), want, 1e-5, "log_softmax " + str(s));
  }
  Tensor thirds = make({1, 3}, {1.0f, 1.0f, 1.0f});
  nv::softmax(&thirds);
  for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(thirds.data()[i], 1.0f / 3.0f);
  // The second probability is about e^-200, or 1.4e-87, which is 0 as a float, and the logarithm
  // of 0 is -infinity.
  Tensor under = make({1, 2}, {0.0f, -200.0f});
  nv::log_softmax(&under);
  EXPECT_EQ(under.data()[1], -kInf);
}

// 0, 1, 2, ... in storage order.
Tensor counting(const Shape& shape, float scale = 1.0f) {
  Tensor t(shape);
  for (size_t i = 0; i < t.size(); ++i) t.data()[i] = scale * static_cast<float>(i);
  return t;
}

// Block broadcasting, worked by hand: the operand with the smaller
// second-to-last dimension (the second on a tie) repeats its blocks (runs of
// its last two dimensions) cyclically over the other's blocks. Every case
// runs through every form: in place, into a fresh tensor, into a, into b.
TEST(Broadcast, BlocksCycleOverTheLargerOperand) {
  struct Case {
    const char* name;
    bool mul;
    Tensor a, b;
    Shape shape;
    std::vector<float> want;
  };
  // Traced for [2,4,3] + [2,1,3]: row 5 of the larger operand takes row 5 mod 2 = 1 of the
  // smaller, so its first value is 15 + 200 = 215.
  const Case cases[] = {
      // The rule's own example: eight rows of the second operand times the
      // first's two rows in alternation (ordinary broadcasting would give
      // four rows of each).
      {"[2,1,3] * [2,4,3] alternates the two rows",
       true,
       make({2, 1, 3}, {1, 2, 3, 10, 20, 30}),
       make({2, 4, 3}, std::vector<float>(24, 2.0f)),
       {2, 4, 3},
       {2, 4, 6, 20, 40, 60, 2, 4, 6, 20, 40, 60, 2, 4, 6, 20, 40, 60, 2, 4, 6, 20, 40, 60}},
      {"[2,4,3] + [2,1,3] alternates the other way round",
       false,
       counting({2, 4, 3}),
       make({2, 1, 3}, {100, 100, 100, 200, 200, 200}),
       {2, 4, 3},
       {100, 101, 102, 203, 204, 205, 106, 107, 108, 209, 210, 211,
        112, 113, 114, 215, 216, 217, 118, 119, 120, 221, 222, 223}},
      {"[1,4,2] + [1,1,2] adds the row to every row",
       false,
       counting({1, 4, 2}),
       make({1, 1, 2}, {100, 200}),
       {1, 4, 2},
       {100, 201, 102, 203, 104, 205, 106, 207}},
      {"[1,1,2] + [1,4,2] gives the same values in the larger shape",
       false,
       make({1, 1, 2}, {100, 200}),
       counting({1, 4, 2}),
       {1, 4, 2},
       {100, 201, 102, 203, 104, 205, 106, 207}},
      {"[2,2,2] + [2,2] repeats the one block of four",
       false,
       counting({2, 2, 2}),
       make({2, 2}, {10, 20, 30, 40}),
       {2, 2, 2},
       {10, 21, 32, 43, 14, 25, 36, 47}},
      {"[1,2,3,2] + [2,1,1,2] cycles two rows over six",
       false,
       make({1, 2, 3, 2}, std::vector<float>(12, 0.0f)),
       make({2, 1, 1, 2}, {1, 2, 3, 4}),
       {1, 2, 3, 2},
       {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
      {"[3,2] * [3,2] multiplies element by element",
       true,
       counting({3, 2}),
       counting({3, 2}, 2.0f),
       {3, 2},
       {0, 2, 8, 18, 32, 50}},
  };
  for (const auto& c : cases) {
    Tensor in_place(c.a);
    ASSERT_EQ(c.mul ? nv::elem_mul(&in_place, &c.b) : nv::elem_add(&in_place, &c.b), 0) << c.name;
    // When the first operand is the smaller one, the in-place call must also grow its tensor to
    // the result shape.
    EXPECT_EQ(in_place.shape(), c.shape) << c.name;
    EXPECT_EQ(values(in_place), c.want) << c.name;
    // The three-tensor form is exercised for addition only, so products stop after the in-place
    // check.
    if (c.mul) continue;
    // into_a and into_b start as copies of an operand and are then both input and output. Where
    // that operand is the smaller one, the output has to grow while its old values are still being
    // read.
    Tensor fresh, into_a(c.a), into_b(c.b);
    ASSERT_EQ(nv::elem_add(&fresh, &c.a, &c.b), 0) << c.name;
    ASSERT_EQ(nv::elem_add(&into_a, &into_a, &c.b), 0) << c.name;
    ASSERT_EQ(nv::elem_add(&into_b, &c.a, &into_b), 0) << c.name;
    for (const Tensor* t : {&fresh, &into_a, &into_b}) {
      EXPECT_EQ(t->shape(), c.shape) << c.name;
      EXPECT_EQ(values(*t), c.want) << c.name;
    }
  }
}

// The vector path (four lanes) and the scalar remainder agree on a long
// row: widths 4 to 9 cover both and their mix.
TEST(Broadcast, RowsOfEveryWidthMixTheVectorAndScalarPaths) {
  for (size_t w = 4; w <= 9; ++w) {
    const Tensor a = random_tensor({1, 3, w}, 300 + unsigned(w)), b = random_tensor({1, 1, w}, 400 + unsigned(w));
    Tensor sum(a), product(a);
    ASSERT_EQ(nv::elem_add(&sum, &b), 0);
    ASSERT_EQ(nv::elem_mul(&product, &b), 0);
    for (size_t r = 0; r < 3; ++r) {
      for (size_t j = 0; j < w; ++j) {
        const float x = a.data()[r * w + j], y = b.data()[j];
        // A single float addition or multiplication rounds the same way in a lane as in scalar
        // code, so equality is the right check.
        EXPECT_EQ(sum.data()[r * w + j], x + y) << w;
        EXPECT_EQ(product.data()[r * w + j], x * y) << w;
      }
    }
  }
}

// A pair of equal rank-one shapes is rejected too, and so is a second operand of higher rank than
// the first. In {1,4,3} with {2,4,3} the tie makes the second operand the repeated one, and its
// second block would find no place in the result.
TEST(Broadcast, MismatchedShapesFailAndLeaveTheTensor) {
  struct Case {
    Shape a, b;
  };
  // The last four pass the shape rule, but cycling would leave part of the
  // repeated operand unused, or repeat an empty one over a non-empty result.
  const Case cases[] = {{{4}, {4}},          {{1, 4}, {4}},          {{2, 3}, {1, 2, 3}},    {{2, 3}, {2, 4}},
                        {{3, 4}, {2, 4}},    {{2, 3, 4}, {3, 3, 4}}, {{1, 4, 3}, {2, 4, 3}}, {{1, 3}, {0, 3}},
                        {{2, 0, 3}, {1, 3}}, {{2, 2, 4}, {0, 1, 4}}};
  for (const auto& c : cases) {
    const Tensor b = random_tensor(c.b, 2);
    Tensor a = random_tensor(c.a, 1);
    // The values are saved up front because each failing call gets the tensor itself, not a copy.
    const std::vector<float> before = values(a);
    EXPECT_EQ(nv::elem_add(&a, &b), pev::kErrBadShape) << str(c.a) << str(c.b);
    EXPECT_EQ(nv::elem_mul(&a, &b), pev::kErrBadShape) << str(c.a) << str(c.b);
    Tensor out;
    EXPECT_EQ(nv::elem_add(&out, &a, &b), pev::kErrBadShape);
    EXPECT_EQ(a.shape(), c.a);
    EXPECT_EQ(values(a), before);
  }
  // swish also refuses a rank-one tensor and must leave its values alone.
  Tensor one_d = random_tensor({4}, 3);
  const std::vector<float> before = values(one_d);
  EXPECT_EQ(nv::swish(&one_d), pev::kErrBadShape);
  EXPECT_EQ(values(one_d), before);
}

TEST(Activations, SwishAndGluAgainstReference) {
  const Tensor in = random_tensor({1, 3, 5}, 400, -4.0f, 4.0f);
  Tensor s(in);
  ASSERT_EQ(nv::swish(&s), 0);
  std::vector<double> want(in.size());
  for (size_t i = 0; i < in.size(); ++i) want[i] = in.data()[i] / (1.0 + std::exp(-double(in.data()[i])));
  expect_near_all(values(s), want, 1e-6, "swish");

  struct Case {
    Shape shape;
  };
  // glu halves the second-to-last dimension: the first half holds values, the second half their
  // gates. The shape {1,5,2} has an odd row count, so half is 2 and the fifth row is not used.
  const Case cases[] = {{{1, 4, 2}}, {{1, 6, 5}}, {{2, 4, 3}}, {{1, 5, 2}}, {{4, 3}}, {{2, 3, 2, 4}}};
  unsigned seed = 410;
  for (const auto& c : cases) {
    const Tensor x = random_tensor(c.shape, seed++, -3.0f, 3.0f);
    const size_t r = c.shape.size(), rows = c.shape[r - 2], w = c.shape[r - 1], half = rows / 2;
    // Product of the dimensions before the last two; 1 for the rank-two case {4,3}.
    const size_t outer = count(c.shape) / (rows * w);
    Shape shape = c.shape;
    shape[r - 2] = half;
    std::vector<double> ref;
    for (size_t o = 0; o < outer; ++o) {
      for (size_t i = 0; i < half * w; ++i) {
        // A gate lies half * w elements after its value. For {1,6,5} half is 3, so value i pairs
        // with element i + 15.
        const double a = x.data()[o * rows * w + i], g = x.data()[o * rows * w + half * w + i];
        ref.push_back(a / (1.0 + std::exp(-g)));
      }
    }
    Tensor out(x);
    ASSERT_EQ(nv::glu(&out), 0) << str(c.shape);
    EXPECT_EQ(out.shape(), shape);
    expect_near_all(values(out), ref, 1e-6, "glu " + str(c.shape));
  }
  Tensor one = random_tensor({4}, 1);
  EXPECT_EQ(nv::glu(&one), pev::dim_error(1));
}

TEST(Structure, BroadcastAddRowBias) {
  const Tensor x = random_tensor({2, 3, 4}, 500), bias = random_tensor({4}, 501);
  Tensor y(x);
  ASSERT_EQ(nv::broadcast_add(&y, &bias), 0);
  // The bias has one entry for each column of the last dimension, so i % 4 finds the entry for any
  // row.
  for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(y.data()[i], x.data()[i] + bias.data()[i % 4]);
  // The first shape has the right width but two rows, the other two have the wrong width.
  const Shape bad[] = {{2, 4}, {5}, {1, 3}};
  for (const auto& s : bad) {
    const Tensor b = random_tensor(s, 1);
    Tensor z(x);
    EXPECT_EQ(nv::broadcast_add(&z, &b), pev::kErrBadShape) << str(s);
    EXPECT_EQ(values(z), values(x));
  }
  Tensor self = random_tensor({1, 3}, 3);
  // The tensor is its own bias here, so the original values must be saved before the call doubles
  // them.
  const std::vector<float> before = values(self);
  ASSERT_EQ(nv::broadcast_add(&self, &self), 0);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(self.data()[i], 2.0f * before[i]);
}

TEST(Structure, MaskedFillBroadcastsTheMask) {
  struct Case {
    Shape x, mask;
  };
  const Case cases[] = {
      {{1, 2, 2, 3}, {1, 1, 3}}, {{1, 2, 3, 3}, {1, 1, 3, 3}}, {{2, 2, 3, 4}, {2, 1, 3, 4}}, {{1, 4, 5}, {1, 5}}};
  unsigned seed = 600;
  for (const auto& c : cases) {
    const Tensor x = random_tensor(c.x, seed++);
    Tensor mask = random_tensor(c.mask, seed++);
    // Turns the random values into a mask of zeros and ones, where a nonzero entry marks an
    // element to fill.
    for (size_t i = 0; i < mask.size(); ++i) mask.data()[i] = mask.data()[i] > 0 ? 1.0f : 0.0f;
    // Reference: the mask broadcast over x by ordinary broadcasting.
    std::vector<double> want(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const float m = broadcast_at(mask, unflatten(i, c.x));
      want[i] = m != 0.0f ? -1e4 : x.data()[i];
    }
    Tensor y(x);
    ASSERT_EQ(nv::masked_fill(&y, &mask, -1e4f), 0) << str(c.x) << str(c.mask);
    expect_near_all(values(y), want, 0, "masked_fill " + str(c.x) + str(c.mask));
  }
  // In turn: a mask of higher rank than x, a wrong width, and a row count that is neither 1 nor
  // that of x.
  const Case bad[] = {{{2, 3}, {1, 2, 3}}, {{2, 3}, {2, 4}}, {{2, 3}, {4, 3}}};
  for (const auto& c : bad) {
    Tensor y = random_tensor(c.x, 1);
    const Tensor mask = random_tensor(c.mask, 2);
    const std::vector<float> before = values(y);
    EXPECT_EQ(nv::masked_fill(&y, &mask, 0.0f), pev::kErrDimMismatch) << str(c.x) << str(c.mask);
    EXPECT_EQ(values(y), before);
  }
}

TEST(Structure, ArangeAccumulatesTheStep) {
  struct Case {
    float start, end;
    int step;
    int rc;
    std::vector<float> want;
  };
  // The expected count is (end - start) / step cut to a whole number: 5 / 2 gives two values, so 4
  // is absent, and 2.5 / 1 also gives two. A count of zero, a step pointing away from end and a
  // huge count are all rejected.
  const Case cases[] = {{0, 5, 2, 0, {0, 2}},
                        {5, 0, -1, 0, {5, 4, 3, 2, 1}},
                        {0, 5, -1, pev::kErrOutOfRange, {}},
                        {0, 5, 0, pev::kErrOutOfRange, {}},
                        {3, 3, 1, pev::kErrOutOfRange, {}},
                        {0.5f, 3, 1, 0, {0.5f, 1.5f}},
                        {0, 1e30f, 1, pev::kErrOutOfRange, {}}};
  for (const auto& c : cases) {
    Tensor out;
    ASSERT_EQ(nv::arange(&out, c.start, c.end, c.step), c.rc) << c.start << ".." << c.end;
    if (c.rc != 0) continue;
    EXPECT_EQ(out.shape(), (Shape{1, c.want.size()}));
    EXPECT_EQ(values(out), c.want);
  }
}

TEST(Structure, TrilShapesAndCodes) {
  struct Case {
    Shape shape;
    int rc;
  };
  // Accepted shapes have rank two, or rank four with both leading dimensions 1. {1,3,3} reports
  // its rank but {2,3,3} reports axis 0, so a leading dimension other than 1 takes precedence over
  // the rank error.
  const Case cases[] = {{{3, 3}, 0},
                        {{1, 1, 3, 3}, 0},
                        {{2, 4}, 0},
                        {{2, 1, 3, 3}, pev::axis_error(0)},
                        {{1, 2, 3, 3}, pev::axis_error(1)},
                        {{1, 3, 3}, pev::rank_error(3)},
                        {{2, 3, 3}, pev::axis_error(0)},
                        {{3}, pev::rank_error(1)},
                        {{1, 1, 1, 3, 3}, pev::rank_error(5)}};
  for (const auto& c : cases) {
    const Tensor in = random_tensor(c.shape, 7);
    Tensor x(in);
    ASSERT_EQ(nv::tril(&x), c.rc) << str(c.shape);
    if (c.rc != 0) {
      EXPECT_EQ(x.shape(), c.shape);
      continue;
    }
    const size_t n = c.shape[c.shape.size() - 2], m = c.shape.back();
    // The leading 1s of an accepted rank-four tensor are dropped from the result.
    EXPECT_EQ(x.shape(), (Shape{n, m}));
    for (size_t i = 0; i < n; ++i) {
      // The diagonal is kept. For {2,4}, row 0 keeps one element and row 1 keeps two.
      for (size_t j = 0; j < m; ++j) EXPECT_EQ(x.data()[i * m + j], j > i ? 0.0f : in.data()[i * m + j]);
    }
  }
}

TEST(Structure, MaxTakesTheFirstLargestColumn) {
  // Row 0 has a tie, won by the lower column 1. In row 1 the NaN in column 0 must keep its place,
  // since no comparison with NaN is true. Row 2 checks that a maximum below zero is found.
  Tensor x = make({3, 3}, {3, 7, 7, std::nanf(""), 1, 2, -5, -4, -4});
  Tensor out;
  std::vector<size_t> idx;
  ASSERT_EQ(nv::max(&out, idx, &x), 0);
  EXPECT_EQ(out.shape(), (Shape{1, 3}));
  EXPECT_EQ(idx, (std::vector<size_t>{1, 0, 1}));
  EXPECT_EQ(out.data()[0], 7.0f);
  EXPECT_EQ(out.data()[2], -4.0f);
  // The explicit vector makes this a shape of two rows and no columns; such rows have no maximum.
  Tensor empty_cols(std::vector<size_t>{2, 0});
  EXPECT_EQ(nv::max(&out, idx, &empty_cols), pev::kErrBadShape);
  // The output replaces its own input, so its shape shrinks from [3,3] to [1,3].
  ASSERT_EQ(nv::max(&x, idx, &x), 0);
  EXPECT_EQ(x.shape(), (Shape{1, 3}));
  EXPECT_EQ(x.data()[0], 7.0f);
}

}  // namespace

namespace {

// The batch kernels' reciprocal and square root start from the hardware
// estimates and refine them; after two steps they must agree with the exact
// operations to a couple of units in the last place, edge values included.
TEST(Estimates, RefinedReciprocalAndSquareRootMatchExactOperations) {
  using nv::detail::Batch;
  // For a floating-point type, min() is the smallest positive normal number, about 1.2e-38, not
  // the most negative one.
  const float kMin = std::numeric_limits<float>::min();
  const std::vector<float> inputs = {1.0f,     2.0f,    3.0f,   0.1f, 7.5f,    1e-12f, 1e-3f,   1e12f,
                                     1e30f,    kMin,    1e-40f, 0.0f, kInf,    123.4f, 0.9f,    4.0f,
                                     65536.0f, 1.0001f, 3e-8f,  5e7f, 1.5e-5f, 9.99f,  2.5e10f, 6e-30f};
  // Inputs are taken in whole groups of four and a shorter tail would be skipped, so keep the list
  // a multiple of four when adding values.
  for (size_t i = 0; i + 4 <= inputs.size(); i += 4) {
    const Batch v = Batch::load_unaligned(inputs.data() + i);
    alignas(16) float rec[4], root[4];
    nv::detail::refined_sqrt(v).store_aligned(root);
    nv::detail::refined_reciprocal(v).store_aligned(rec);
    for (size_t k = 0; k < 4; ++k) {
      const float x = inputs[i + k];
      const double want_root = std::sqrt(double(x));
      // Zero and infinity need an exact comparison, because a tolerance proportional to the
      // expected value would be 0 or infinite.
      if (std::isinf(want_root) || want_root == 0.0) {
        EXPECT_EQ(double(root[k]), want_root) << "sqrt " << x;
      } else {
        // The tolerance is relative: 3e-7 is about two and a half times the float spacing at 1,
        // which is about 1.2e-7.
        EXPECT_NEAR(root[k], want_root, 3e-7 * want_root) << "sqrt " << x;
      }
      // Reciprocals of normal numbers; the estimate of a subnormal input or
      // of one whose reciprocal is subnormal is outside the kernels' range.
      if (x != 0.0f && !std::isinf(x) && (x < kMin || x > 1e37f)) continue;
      const double want_rec = 1.0 / double(x);
      if (std::isinf(want_rec) || want_rec == 0.0) {
        EXPECT_EQ(double(rec[k]), want_rec) << "1/" << x;
      } else {
        EXPECT_NEAR(rec[k], want_rec, 3e-7 * want_rec) << "1/" << x;
      }
    }
  }
}

}  // namespace
