// Layout operations against index-by-index references.
#include <gtest/gtest.h>

#include "tools/ops/ops.h"
#include "tools/ops/tests/reference.h"

namespace nv = vorozeruduv::nuvex;
using namespace opstest;

namespace {

// Reference concatenation along any axis by multi-index.
std::vector<double> ref_concat(const Tensor& a, const Tensor& b, size_t axis, Shape& shape) {
  // The result takes a's shape and grows only along the axis, so {1, 2, 3} and {1, 2, 4} on axis 2
  // give {1, 2, 7}. The other extents of b are not compared, so callers must pass operands that
  // agree there.
  shape = a.shape();
  shape[axis] += b.shape()[axis];
  std::vector<double> out(count(shape));
  for (size_t i = 0; i < out.size(); ++i) {
    Shape idx = unflatten(i, shape);
    const Tensor* src = &a;
    // Positions past a's extent belong to b and are shifted to count from b's start: with an
    // extent of 3 in a, output position 5 reads position 2 of b.
    if (idx[axis] >= a.shape()[axis]) {
      idx[axis] -= a.shape()[axis];
      src = &b;
    }
    // The strides must be those of the chosen source. Its extent on the axis differs from the
    // output's, so the output's strides would address the wrong element.
    const Shape st = strides(src->shape());
    size_t off = 0;
    for (size_t k = 0; k < idx.size(); ++k) off += idx[k] * st[k];
    out[i] = src->data()[off];
  }
  return out;
}

struct ConcatCase {
  Shape a, b;
  size_t axis;
};

TEST(Concat, MatchesReferenceOnEveryAxis) {
  // The axes include the first, a middle and the last one at ranks from one to four. An extent of
  // zero appears once in the first operand and once in the second, where the result must equal the
  // other operand.
  const ConcatCase cases[] = {
      {{1, 2, 3}, {1, 2, 4}, 2},      {{1, 2, 3}, {1, 5, 3}, 1}, {{2, 3}, {4, 3}, 0}, {{2, 3, 2}, {2, 1, 2}, 1},
      {{3, 1, 2}, {3, 1, 5}, 2},      {{1, 0, 3}, {1, 2, 3}, 1}, {{2, 2}, {2, 0}, 1}, {{4}, {3}, 0},
      {{2, 2, 2, 2}, {2, 2, 1, 2}, 2}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    const Tensor a = random_tensor(c.a, seed++), b = random_tensor(c.b, seed++);
    Shape want_shape;
    const std::vector<double> want = ref_concat(a, b, c.axis, want_shape);
    const std::string what = str(c.a) + "+" + str(c.b) + " axis " + std::to_string(c.axis);

    Tensor out;
    ASSERT_EQ(nv::concat(&out, &a, &b, c.axis), 0) << what;
    EXPECT_EQ(out.shape(), want_shape) << what;
    // The tolerance is zero because joining only moves floats and computes nothing.
    expect_near_all(values(out), want, 0, what);

    // The shorter overload replaces its first argument with the result, so it runs on a copy and a
    // stays usable as the reference.
    Tensor in_place(a);
    ASSERT_EQ(nv::concat(&in_place, &b, c.axis), 0) << what;
    EXPECT_EQ(in_place.shape(), want_shape) << what;
    expect_near_all(values(in_place), want, 0, what + " in place");
  }
}

// The result is larger than the operand it replaces, so the operation must still read the old
// values of x while it lays out the new ones. The expected values are computed first, from tensors
// that no call writes to.
TEST(Concat, OutputMayAliasAnOperand) {
  const Tensor a = random_tensor({1, 2, 3}, 7), b = random_tensor({1, 2, 2}, 8);
  Shape shape;
  const std::vector<double> want = ref_concat(a, b, 2, shape);
  Tensor x(a);
  ASSERT_EQ(nv::concat(&x, &x, &b, 2), 0);
  expect_near_all(values(x), want, 0, "out is a");
  Tensor self(a);
  const std::vector<double> twice = ref_concat(a, a, 2, shape);
  ASSERT_EQ(nv::concat(&self, &self, 2), 0);
  expect_near_all(values(self), twice, 0, "a joined with itself");
}

// Appending frame blocks one after another along the outermost axis of
// size above one (a take's posteriors, segment by segment) keeps every
// earlier value and moves the buffer only when its capacity doubles.
TEST(Concat, AppendingAlongTheOuterAxisGrowsInPlace) {
  Tensor all = random_tensor({1, 3, 4}, 11);
  std::vector<float> want = values(all);
  size_t moves = 0;
  for (unsigned i = 0; i < 200; ++i) {
    // Blocks hold one, two or three frames in turn, so the 200 rounds add 399 frames to the first
    // three.
    const Tensor block = random_tensor({1, 1 + i % 3, 4}, 100 + i);
    // The old address is only compared later, never read through, since the join may have released
    // that buffer.
    const float* before = all.data();
    ASSERT_EQ(nv::concat(&all, &block, 1), 0) << i;
    const std::vector<float> added = values(block);
    // The axis in front of the joined one has extent one, so joining is the same as appending the
    // block's floats at the end. With a larger leading extent this flat insert would be no valid
    // reference.
    want.insert(want.end(), added.begin(), added.end());
    moves += all.data() != before ? 1 : 0;
  }
  EXPECT_EQ(all.shape(), (Shape{1, want.size() / 4, 4}));
  EXPECT_EQ(values(all), want);
  EXPECT_LE(moves, 12u);  // 3 + 400 frames of 4 values: a doubling at a time
}

TEST(Concat, RejectsMismatchedShapesWithoutWriting) {
  struct Bad {
    Shape a, b;
    size_t axis;
    int code;
  };
  // A mismatch off the joined axis is reported with the index of the differing dimension: 2
  // against 3 at index 1 gives dim_error(1). An axis equal to the rank and operands of different
  // rank have codes of their own.
  const Bad cases[] = {{{1, 2, 3}, {1, 3, 3}, 2, pev::dim_error(1)},
                       {{1, 2, 3}, {1, 2, 4}, 3, pev::kErrBadAxis},
                       {{2, 3}, {1, 2, 3}, 0, pev::kErrBadShape},
                       {{2, 2, 3}, {3, 2, 3}, 2, pev::dim_error(0)}};
  for (const auto& c : cases) {
    const Tensor a = random_tensor(c.a, 3), b = random_tensor(c.b, 4);
    // The output starts with values and a shape unrelated to the operands, so a write made before
    // the checks finish would show up.
    Tensor out = random_tensor({5}, 5);
    const std::vector<float> before = values(out);
    EXPECT_EQ(nv::concat(&out, &a, &b, c.axis), c.code) << str(c.a) << str(c.b);
    EXPECT_EQ(values(out), before);
    Tensor in_place(a);
    EXPECT_EQ(nv::concat(&in_place, &b, c.axis), c.code);
    EXPECT_EQ(in_place.shape(), c.a);
  }
  Tensor a = random_tensor({2, 2}, 1);
  // Only some nonzero status is required for a null operand, not a particular code.
  EXPECT_NE(nv::concat(&a, nullptr, 0), 0);
}

TEST(Transpose, MatchesReferenceForEveryPermutationKind) {
  struct Case {
    Shape shape;
    Shape perm;
  };
  const Case cases[] = {{{2, 3, 4}, {0, 2, 1}},
                        {{2, 3, 4}, {1, 0, 2}},
                        {{2, 3, 4}, {2, 1, 0}},
                        {{3, 5}, {1, 0}},
                        {{1, 1, 4}, {2, 0, 1}},
                        {{2, 3, 4, 5}, {0, 2, 1, 3}},
                        {{2, 3, 4, 5}, {3, 1, 2, 0}},
                        {{2, 0, 3}, {2, 1, 0}},
                        {{6}, {0}}};
  unsigned seed = 10;
  for (const auto& c : cases) {
    const Tensor x = random_tensor(c.shape, seed++);
    Shape shape(c.perm.size());
    // Output axis j is input axis perm[j], so {2, 3, 4} by {1, 0, 2} becomes {3, 2, 4}.
    for (size_t j = 0; j < c.perm.size(); ++j) shape[j] = c.shape[c.perm[j]];
    std::vector<double> want(count(shape));
    const Shape st = strides(c.shape);
    for (size_t i = 0; i < want.size(); ++i) {
      const Shape idx = unflatten(i, shape);
      size_t off = 0;
      // Each output index is weighted with the stride of the input axis it came from. For {2, 3,
      // 4} the strides are 12, 4 and 1, so under {2, 1, 0} the output index {3, 2, 1} reads 3*1 +
      // 2*4 + 1*12 = 23, the last element.
      for (size_t j = 0; j < idx.size(); ++j) off += idx[j] * st[c.perm[j]];
      want[i] = x.data()[off];
    }
    const std::string what = str(c.shape) + " by " + str(c.perm);
    Tensor out;
    ASSERT_EQ(nv::transpose(&out, &x, c.perm), 0) << what;
    EXPECT_EQ(out.shape(), shape) << what;
    expect_near_all(values(out), want, 0, what);
    Tensor in_place(x);
    ASSERT_EQ(nv::transpose(&in_place, c.perm), 0) << what;
    EXPECT_EQ(in_place.shape(), shape) << what;
    expect_near_all(values(in_place), want, 0, what + " in place");
  }
}

TEST(Transpose, RejectsPermutationsThatDoNotFit) {
  // For a tensor of rank three these are, in order, too short, out of range, repeating an axis and
  // too long.
  const Shape bad[] = {{0, 1}, {0, 1, 3}, {0, 0, 1}, {0, 1, 2, 3}};
  for (const auto& perm : bad) {
    Tensor x = random_tensor({2, 3, 4}, 2);
    const std::vector<float> before = values(x);
    Tensor out;
    EXPECT_EQ(nv::transpose(&out, &x, perm), pev::kErrBadShape) << str(perm);
    EXPECT_EQ(nv::transpose(&x, perm), pev::kErrBadShape) << str(perm);
    EXPECT_EQ(x.shape(), (Shape{2, 3, 4}));
    EXPECT_EQ(values(x), before);
  }
}

TEST(ChangeIndex, AdvancesWithCarryAndReportsWrap) {
  struct Case {
    Shape counter;
    int pos;
    Shape want;
    int rc;
  };
  // The extents are {2, 3} and pos names the axis to advance. {0, 2} at axis 1 overflows 3, resets
  // to zero and carries into axis 0, giving {1, 0}. {1, 2} overflows both axes, so it returns to
  // {0, 0} with status 1. A pos outside the axes also gives 1 but leaves the counter alone.
  const Case cases[] = {{{0, 2}, 1, {1, 0}, 0}, {{1, 2}, 1, {0, 0}, 1},  {{0, 0}, 1, {0, 1}, 0},
                        {{0, 1}, 0, {1, 1}, 0}, {{0, 1}, -1, {0, 1}, 1}, {{0, 1}, 2, {0, 1}, 1}};
  for (const auto& c : cases) {
    Shape counter = c.counter;
    EXPECT_EQ(nv::change_index(counter.data(), {2, 3}, c.pos), c.rc) << str(c.counter) << " at " << c.pos;
    EXPECT_EQ(counter, c.want) << str(c.counter) << " at " << c.pos;
  }
}

// Reference padding of every plane of every batch item.
std::vector<double> ref_pad(const Tensor& x, size_t left, size_t right, size_t top, size_t bottom, float value,
                            Shape& shape) {
  const Shape& s = x.shape();
  const bool four = s.size() == 4;
  // A tensor of rank three is treated as planes of a single row, so one copy loop serves both
  // ranks.
  const size_t planes = s[0] * s[1], h = four ? s[2] : 1, w = four ? s[3] : s[2];
  const size_t nh = h + top + bottom, nw = w + left + right;
  // At rank three the row count is dropped from the shape, so top and bottom must be zero there or
  // the values would outnumber the shape.
  shape = four ? Shape{s[0], s[1], nh, nw} : Shape{s[0], s[1], nw};
  std::vector<double> out(planes * nh * nw, value);
  for (size_t p = 0; p < planes; ++p) {
    for (size_t r = 0; r < h; ++r) {
      // For {1, 2, 3, 4} with left 1, right 1 and top 2, planes become 5 rows of 6. The first
      // value of plane 1, at (1*3 + 0)*4 = 12, lands at (5 + 2)*6 + 1 = 43.
      for (size_t c = 0; c < w; ++c) out[(p * nh + r + top) * nw + c + left] = x.data()[(p * h + r) * w + c];
    }
  }
  return out;
}

TEST(Padding, MatchesReferenceAtBothEndsForEveryBatchItem) {
  struct Case {
    Shape shape;
    Shape pads;
    float value;
  };
  const Case cases[] = {{{1, 2, 3, 4}, {1, 1, 2, 0}, 0.0f}, {{1, 3, 5}, {2}, 0.0f},
                        {{1, 3, 5}, {2, 3}, -1.0f},         {{2, 2, 3}, {1, 1}, 0.0f},
                        {{2, 1, 2, 2}, {0, 0, 1, 1}, 0.5f}, {{1, 1, 2, 3}, {2}, -1.0f},
                        {{1, 2, 0}, {1, 1}, 0.0f},          {{1, 1, 1, 1}, {1, 2, 3, 4}, 7.0f}};
  unsigned seed = 30;
  for (const auto& c : cases) {
    const Tensor x = random_tensor(c.shape, seed++);
    size_t p[4] = {0, 0, 0, 0};
    // Pads run left, right, top, bottom, and those not listed stay zero: {2} widens {1, 3, 5} to
    // {1, 3, 7} on the left only.
    for (size_t i = 0; i < c.pads.size(); ++i) p[i] = c.pads[i];
    Shape shape;
    const std::vector<double> want = ref_pad(x, p[0], p[1], p[2], p[3], c.value, shape);
    Tensor out(x);
    const std::string what = str(c.shape) + " pads " + str(c.pads);
    ASSERT_EQ(nv::padding(&out, c.pads, c.value), 0) << what;
    EXPECT_EQ(out.shape(), shape) << what;
    expect_near_all(values(out), want, 0, what);
  }
}

TEST(Padding, RejectsRanksAndPadListsThatDoNotFit) {
  struct Case {
    Shape shape;
    Shape pads;
  };
  // Rank three refuses a third pad and rank four a fifth, an empty list is refused for both, and
  // ranks two and five are refused outright.
  const Case cases[] = {{{1, 3, 5}, {2, 1, 0}},          {{1, 3, 5}, {}}, {{1, 2, 3, 4}, {}},
                        {{1, 2, 3, 4}, {1, 1, 1, 1, 1}}, {{3, 5}, {1}},   {{1, 1, 1, 1, 1}, {1}}};
  for (const auto& c : cases) {
    Tensor x = random_tensor(c.shape, 3);
    const std::vector<float> before = values(x);
    EXPECT_EQ(nv::padding(&x, c.pads, 0.0f), pev::kErrBadShape) << str(c.shape) << str(c.pads);
    EXPECT_EQ(x.shape(), c.shape);
    EXPECT_EQ(values(x), before);
  }
}

TEST(Embedding, GathersTableRowsAndChecksIndices) {
  const Tensor table = random_tensor({3, 4}, 40);
  struct Case {
    std::vector<size_t> idx;
    int rc;
  };
  // An empty list and an index past the table share one code. {0, 7} shows that a single bad index
  // refuses the whole list, even though row 0 exists.
  const Case cases[] = {{{2, 0}, 0},
                        {{1}, 0},
                        {{2, 2, 0, 1}, 0},
                        {{}, pev::kErrAllOov},
                        {{3}, pev::kErrAllOov},
                        {{0, 7}, pev::kErrAllOov}};
  for (const auto& c : cases) {
    Tensor out = random_tensor({2}, 1);
    const std::vector<float> before = values(out);
    ASSERT_EQ(nv::embedding(&out, &table, c.idx), c.rc) << str(c.idx);
    if (c.rc != 0) {
      EXPECT_EQ(values(out), before);
      continue;
    }
    EXPECT_EQ(out.shape(), (Shape{c.idx.size(), 4}));
    for (size_t i = 0; i < c.idx.size(); ++i) {
      for (size_t j = 0; j < 4; ++j) EXPECT_EQ(out.data()[i * 4 + j], table.data()[c.idx[i] * 4 + j]);
    }
  }
}

TEST(Embedding, FloatIndicesAreTruncatedTowardZero) {
  const Tensor table = random_tensor({3, 2}, 41);
  Tensor x = make({1, 4}, {1.9f, 0.2f, -3.0f, 2.0f});
  ASSERT_EQ(nv::embedding(&x, &table), 0);
  ASSERT_EQ(x.shape(), (Shape{4, 2}));
  // The values 1.9, 0.2, -3 and 2 select rows 1, 0, 0 and 2, so a negative index ends up at the
  // first row.
  const size_t rows[] = {1, 0, 0, 2};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(x.data()[i * 2 + 1], table.data()[rows[i] * 2 + 1]);
  // 3.5 truncates to 3, one past the last row of this table, while the NaN below selects row 0 and
  // succeeds.
  Tensor too_far = make({1, 2}, {0.0f, 3.5f});
  EXPECT_EQ(nv::embedding(&too_far, &table), pev::kErrAllOov);
  Tensor nan_index = make({1, 1}, {std::nanf("")});
  EXPECT_EQ(nv::embedding(&nan_index, &table), 0);
  EXPECT_EQ(nan_index.data()[0], table.data()[0]);
}

TEST(CopyRow, CopiesTheTailOfOneRowWithinBounds) {
  const Tensor src = random_tensor({3, 5}, 50);
  struct Case {
    size_t row, col;
    size_t dst_size;
    int rc;
  };
  // A column equal to the row width is legal and copies nothing, while one further is refused. In
  // the last case four values remain from column 1 but the destination holds three, so nothing may
  // be written.
  const Case cases[] = {{1, 2, 5, 0},
                        {2, 0, 5, 0},
                        {0, 5, 1, 0},
                        {0, 6, 5, pev::kErrOutOfRange},
                        {3, 0, 5, pev::kErrOutOfRange},
                        {1, 1, 3, pev::kErrOutOfRange}};
  for (const auto& c : cases) {
    Tensor dst(std::vector<size_t>{c.dst_size});
    for (size_t i = 0; i < dst.size(); ++i) dst.data()[i] = -9.0f;
    ASSERT_EQ(nv::copy_row(&dst, &src, c.row, c.col), c.rc) << c.row << "," << c.col;
    for (size_t i = 0; i < dst.size(); ++i) {
      // Copying from column 2 fills the first 5 - 2 = 3 places, and the two after them must keep
      // the -9 filler.
      const bool copied = c.rc == 0 && i < 5 - c.col;
      EXPECT_EQ(dst.data()[i], copied ? src.data()[c.row * 5 + c.col + i] : -9.0f);
    }
  }
}

TEST(CopyRows, MovesListedRowsAndRefusesRowsOutside) {
  const Tensor src = random_tensor({4, 3}, 60);
  Tensor dst(std::vector<size_t>{3, 3});
  nv::set_all(&dst, 0.0f);
  // The first list names source rows and the second their destinations: row 3 goes to row 0 and
  // row 0 to row 2. Destination row 1 is not listed and must keep its zeros.
  ASSERT_EQ(nv::copy_rows(&dst, &src, {3, 0}, {0, 2}), 0);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(dst.data()[j], src.data()[9 + j]);
    EXPECT_EQ(dst.data()[3 + j], 0.0f);
    EXPECT_EQ(dst.data()[6 + j], src.data()[j]);
  }
  // The three refusals are a source row past the end, a destination row past the end and lists of
  // different length.
  EXPECT_EQ(nv::copy_rows(&dst, &src, {4}, {0}), pev::kErrOutOfRange);
  EXPECT_EQ(nv::copy_rows(&dst, &src, {0}, {3}), pev::kErrOutOfRange);
  EXPECT_EQ(nv::copy_rows(&dst, &src, {0, 1}, {0}), pev::kErrOutOfRange);
  // Rows swapped within one tensor read the original rows.
  Tensor self(src);
  ASSERT_EQ(nv::copy_rows(&self, &self, {0, 1}, {1, 0}), 0);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(self.data()[j], src.data()[3 + j]);
    EXPECT_EQ(self.data()[3 + j], src.data()[j]);
  }
}

}  // namespace
