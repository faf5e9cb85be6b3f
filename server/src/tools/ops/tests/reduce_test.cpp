// Reductions and layer normalisation against double-precision references.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/ops/ops.h"
#include "tools/ops/tests/reference.h"

namespace nv = vorozeruduv::nuvex;
using namespace opstest;

namespace {

// Reference reduction: groups x's elements by their kept indices (in x's
// order). Returns per-group mean or variance in kept-index row-major order.
std::vector<double> ref_reduce(const Tensor& x, const Shape& axes, bool variance, bool unbiased) {
  const Shape& s = x.shape();
  std::vector<bool> red(s.size(), false);
  for (size_t a : axes) red[a] = true;
  size_t groups = 1, group_size = 1;
  // A reduced dimension multiplies group_size and a kept one multiplies groups: {2,3,4} over {0,2}
  // gives 3 groups of 8. An axis named twice sets the same flag again and still counts once.
  for (size_t k = 0; k < s.size(); ++k) (red[k] ? group_size : groups) *= s[k];
  std::vector<std::vector<double>> members(groups);
  for (size_t i = 0; i < x.size(); ++i) {
    const Shape idx = unflatten(i, s);
    size_t g = 0;
    for (size_t k = 0; k < s.size(); ++k) {
      // Folds the kept indices into a row-major group number. For {2,3,4} over {1}, the element at
      // (1,2,3) gives g = 1, then 1 * 4 + 3 = 7, the last of the 8 groups.
      if (!red[k]) g = g * s[k] + idx[k];
    }
    members[g].push_back(x.data()[i]);
  }
  std::vector<double> out(groups);
  for (size_t g = 0; g < groups; ++g) {
    double m = 0;
    for (double v : members[g]) m += v;
    m /= double(group_size);
    if (!variance) {
      out[g] = m;
      continue;
    }
    double q = 0;
    for (double v : members[g]) q += (v - m) * (v - m);
    // An unbiased group of one divides 0 by 0 and gives NaN. The {3,1,5} over {1} case reaches
    // this, and expect_near_all then demands NaN from the tested code too.
    out[g] = q / double(unbiased ? group_size - 1 : group_size);
  }
  return out;
}

struct ReduceCase {
  Shape shape;
  Shape axes;
  Shape want_shape;
};

// A list holding just the last axis drops that dimension; the other lists here leave a trailing 1
// after the kept dimensions. {4} over {0} leaves no dimension at all, yet ref_reduce still has one
// group, so the result must hold one value.
const ReduceCase kReduceCases[] = {
    {{2, 3}, {1}, {2}},
    {{2, 3}, {0}, {3, 1}},
    {{4}, {0}, {}},
    {{2, 3, 4}, {2}, {2, 3}},
    {{2, 3, 4}, {1}, {2, 4, 1}},
    {{2, 3, 4}, {0, 2}, {3, 1}},
    {{2, 3, 4}, {2, 0}, {3, 1}},
    {{2, 3, 4, 5}, {1, 3}, {2, 4, 1}},
    {{1, 7, 9}, {2}, {1, 7}},
    {{3, 1, 5}, {1}, {3, 5, 1}},
    {{2, 3}, {0, 1}, {1}},
};

TEST(Reduce, MeanAndVarianceOverAxisLists) {
  unsigned seed = 700;
  for (const auto& c : kReduceCases) {
    const Tensor x = random_tensor(c.shape, seed++, -2.0f, 3.0f);
    const std::string what = str(c.shape) + " over " + str(c.axes);
    Tensor m;
    // Fatal on failure, since m is passed to the var overload below as precomputed means.
    ASSERT_EQ(nv::mean(&m, &x, c.axes), 0) << what;
    EXPECT_EQ(m.shape(), c.want_shape) << what;
    expect_near_all(values(m), ref_reduce(x, c.axes, false, false), 1e-5, "mean " + what);
    for (bool unbiased : {false, true}) {
      Tensor v;
      // Variances over any axis list, including those whose means keep a
      // trailing dimension of 1.
      ASSERT_EQ(nv::var(&v, &x, c.axes, unbiased), 0) << what;
      EXPECT_EQ(v.shape(), c.want_shape) << what;
      expect_near_all(values(v), ref_reduce(x, c.axes, true, unbiased), 1e-5, "var " + what);
      Tensor v2;
      // Feeds the means in the shape mean() gave them, trailing 1 included, so the two functions
      // must agree on that layout.
      ASSERT_EQ(nv::var(&v2, &x, &m, c.axes, unbiased), 0) << what;
      expect_near_all(values(v2), ref_reduce(x, c.axes, true, unbiased), 1e-5, "var with means " + what);
    }
  }
}

TEST(Reduce, OutputMayBeTheInput) {
  const Tensor x = random_tensor({2, 3, 4}, 1);
  for (const Shape& axes : {Shape{2}, Shape{1}}) {
    // The reduction overwrites its own input, so it works on a copy and the reference reads the
    // untouched x. Over {2} the members of a group are adjacent; over {1} they lie 4 floats apart,
    // so input still to be read must not be overwritten by results.
    Tensor m(x);
    ASSERT_EQ(nv::mean(&m, &m, axes), 0);
    expect_near_all(values(m), ref_reduce(x, axes, false, false), 1e-5, "mean in place " + str(axes));
    Tensor v(x);
    ASSERT_EQ(nv::var(&v, &v, axes, false), 0);
    expect_near_all(values(v), ref_reduce(x, axes, true, false), 1e-5, "var in place " + str(axes));
  }
}

TEST(Reduce, MeansThatDoNotFitAreRecomputed) {
  const Tensor x = random_tensor({2, 3, 4}, 2);
  const std::vector<double> want = ref_reduce(x, {2}, true, false);
  // Agrees with the leading dimension but holds two means for six rows.
  const Tensor short_means = random_tensor({2}, 3);
  // Nine means whose leading dimension, 3, already disagrees with x's 2.
  const Tensor wrong = random_tensor({3, 3}, 4);
  // The cast gives the null entry the same pointer type as the other two, which the braced list
  // needs to deduce its element type. A null means pointer must behave like one that does not fit.
  for (const Tensor* m : {&short_means, &wrong, static_cast<const Tensor*>(nullptr)}) {
    Tensor v;
    ASSERT_EQ(nv::var(&v, &x, m, {2}, false), 0);
    expect_near_all(values(v), want, 1e-5, "recomputed means");
  }
}

TEST(Reduce, VarianceOfFloatsSplitsBatchAndRemainder) {
  const float four[] = {1, 2, 3, 4};
  // The squared distances from 2.5 are 2.25, 0.25, 0.25 and 2.25, together 5: divided by 4 that is
  // 1.25, and by 3 in the unbiased form 5/3.
  EXPECT_FLOAT_EQ(nv::var<float>(four, 4, 2.5f, false), 1.25f);
  EXPECT_FLOAT_EQ(nv::var<float>(four, 4, 2.5f, true), 5.0f / 3.0f);
  const float eight[] = {1, 2, 3, 4, 1, 2, 3, 4};
  EXPECT_FLOAT_EQ(nv::var<float>(eight, 8, 2.5f, false), 1.25f);
  const float seven[] = {1, 2, 3, 4, 5, 6, 7};
  // The squares 9, 4, 1, 0, 1, 4, 9 add up to 28, and 28 / 7 = 4. Seven is prime, so a batch of 2
  // to 6 floats leaves a remainder to add.
  EXPECT_FLOAT_EQ(nv::var<float>(seven, 7, 4.0f, false), 4.0f);
}

TEST(Axis, GathersReducedAxesLast) {
  const Tensor x = random_tensor({2, 3, 4}, 5);
  Tensor out;
  ASSERT_EQ(nv::axis(&out, &x, {1}), 0);
  ASSERT_EQ(out.shape(), (Shape{2, 4, 3}));
  for (size_t a = 0; a < 2; ++a) {
    for (size_t b = 0; b < 3; ++b) {
      // The element at (a,b,c) must move to (a,c,b): (0,1,2) sits at offset 6 in x and at 2 * 3 +
      // 1 = 7 in the output.
      for (size_t c = 0; c < 4; ++c) EXPECT_EQ(out.data()[(a * 4 + c) * 3 + b], x.data()[(a * 3 + b) * 4 + c]);
    }
  }
  // Reuses out with its earlier shape, so axis() has to reshape it. The gathered axes merge into
  // one trailing dimension, 2 * 4 = 8; an empty list gathers nothing and gives a trailing 1.
  ASSERT_EQ(nv::axis(&out, &x, {0, 2}), 0);
  EXPECT_EQ(out.shape(), (Shape{3, 8}));
  ASSERT_EQ(nv::axis(&out, &x, {}), 0);
  EXPECT_EQ(out.shape(), (Shape{2, 3, 4, 1}));
}

TEST(Axis, ErrorCodesOfBadAxisLists) {
  struct Case {
    Shape axes;
    int rc;
  };
  // axis_error carries the position in the list, not the axis value: {0,5} fails at position 1.
  // Repeats are accepted, so {1,1,7} fails at position 2 because of the 7. Five entries for three
  // dimensions give dim_error(3), although each of them names a valid axis.
  const Case cases[] = {{{3}, pev::axis_error(0)},
                        {{0, 5}, pev::axis_error(1)},
                        {{0, 1, 2, 0, 1}, pev::dim_error(3)},
                        {{1, 1, 7}, pev::axis_error(2)}};
  const Tensor x = random_tensor({2, 3, 4}, 6);
  for (const auto& c : cases) {
    Tensor out = random_tensor({2}, 7);
    // The three calls share one output, so the single comparison after them shows that none of
    // them wrote to it before refusing.
    const std::vector<float> before = values(out);
    EXPECT_EQ(nv::axis(&out, &x, c.axes), c.rc) << str(c.axes);
    EXPECT_EQ(nv::mean(&out, &x, c.axes), c.rc) << str(c.axes);
    EXPECT_EQ(nv::var(&out, &x, c.axes, false), c.rc) << str(c.axes);
    EXPECT_EQ(values(out), before);
  }
  // A default tensor has no dimension and no float to gather.
  const Tensor none;
  for (const Shape& axes : {Shape{}, Shape{0}}) {
    Tensor out = random_tensor({2}, 8);
    // With no dimensions, even one axis is more than the tensor has, which gives dim_error(0); an
    // empty list passes that check and fails on the shape instead.
    const int want = axes.empty() ? pev::kErrBadShape : pev::dim_error(0);
    EXPECT_EQ(nv::axis(&out, &none, axes), want) << str(axes);
    EXPECT_EQ(nv::mean(&out, &none, axes), want) << str(axes);
    EXPECT_EQ(nv::var(&out, &none, axes, false), want) << str(axes);
    EXPECT_EQ(out.shape(), (Shape{2}));
  }
}

TEST(ChangeCur, MovesOnlyFlaggedPositions) {
  const size_t dims[4] = {2, 3, 1, 2};
  const size_t flags[4] = {0, 1, 0, 0};  // position 1 is held
  size_t cur[4] = {0, 0, 0, 1};
  int pos = 3;
  // Position 3 is at its end (1 of 2), so it resets and carries; position 2 has size 1 and carries
  // as well; position 1 is skipped, and position 0 goes from 0 to 1.
  EXPECT_EQ(nv::change_cur(cur, flags, dims, pos), 0);
  EXPECT_EQ(cur[0], 1u);
  EXPECT_EQ(cur[3], 0u);
  size_t last[4] = {1, 0, 0, 1};
  pos = 3;
  // Both movable positions longer than 1 are at their end, so the carry runs off the front and the
  // return value 1 reports that the walk is over.
  EXPECT_EQ(nv::change_cur(last, flags, dims, pos), 1);
}

std::vector<double> ref_layer_norm(const Tensor& x, const Tensor& g, const Tensor& b, double eps) {
  const size_t d = x.cols();
  std::vector<double> out(x.size());
  for (size_t r = 0; r < x.rows(); ++r) {
    double m = 0, v = 0;
    for (size_t k = 0; k < d; ++k) m += x.data()[r * d + k];
    m /= double(d);
    for (size_t k = 0; k < d; ++k) v += (x.data()[r * d + k] - m) * (x.data()[r * d + k] - m);
    // Divides by d, the biased variance. eps is added under the root below, so a row of equal
    // values yields plain b instead of dividing by zero.
    v /= double(d);
    for (size_t k = 0; k < d; ++k)
      out[r * d + k] = b.data()[k] + g.data()[k] * (x.data()[r * d + k] - m) / std::sqrt(v + eps);
  }
  return out;
}

TEST(LayerNorm, NormalisesEveryRowOverShapes) {
  const Shape shapes[] = {{4}, {1, 2, 4}, {3, 5}, {1, 7, 9}, {2, 2, 3, 6}, {1, 5, 256}};
  unsigned seed = 800;
  for (const auto& s : shapes) {
    const size_t d = s.back();
    const Tensor x = random_tensor(s, seed++, -3.0f, 5.0f);
    const Tensor g = random_tensor({d}, seed++, 0.5f, 1.5f), b = random_tensor({d}, seed++);
    for (float eps : {1e-12f, 1e-3f}) {
      // layer_norm works in place, so y starts as a copy and x stays intact for the reference.
      Tensor y(x);
      ASSERT_EQ(nv::layer_norm(&y, &g, &b, eps), 0) << str(s);
      EXPECT_EQ(y.shape(), s);
      expect_near_all(values(y), ref_layer_norm(x, g, b, eps), 2e-5, "layer_norm " + str(s));
    }
  }
}

TEST(LayerNorm, RejectsParametersOfAnotherWidth) {
  const Tensor x = random_tensor({1, 2, 4}, 1);
  const Tensor g3 = random_tensor({3}, 2), g4 = random_tensor({4}, 3), b4 = random_tensor({4}, 4);
  // Each pair has one parameter of width 3 against rows of width 4: first the gain, then the bias.
  for (const auto& pair : {std::make_pair(&g3, &b4), std::make_pair(&g4, &g3)}) {
    Tensor y(x);
    EXPECT_EQ(nv::layer_norm(&y, pair.first, pair.second, 1e-5f), pev::kErrBadShape);
    // The widths must be checked before the first write, as the refused tensor has to keep its
    // values.
    EXPECT_EQ(values(y), values(x));
  }
  Tensor y(x);
  EXPECT_EQ(nv::layer_norm(&y, nullptr, &b4, 1e-5f), pev::kErrBadShape);
}

}  // namespace
