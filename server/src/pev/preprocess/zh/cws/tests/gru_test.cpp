// The GRU layer and the scorer against a plain computation written out here
// from the layer's equations, on small random weights.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pev/preprocess/zh/cws/cws_model.h"
#include "testkit/zh_models.h"

namespace {

using core_rnn_cell::GRUCell;
using core_rnn_cell::Matrix;
using core_rnn_cell::RowVector;
using Plain = std::vector<std::vector<float>>;

// Values depend on the order of calls on the shared generator, so an added or moved draw changes
// every later one.
std::vector<float> random_values(std::mt19937& rng, size_t n) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

float plain_sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// One GRU layer's weights: kernels as row-major (input + units) x width arrays.
struct GruWeights {
  // The vectors are held by reference, so they must outlive this struct; the tests pass named
  // vectors that live through the call.
  const std::vector<float>& gk;
  const std::vector<float>& gb;
  const std::vector<float>& ck;
  const std::vector<float>& cb;
  size_t input;
  size_t units;
};

// h_t = z * h + (1 - z) * tanh([x, r * h] C + c), [r, z] = sigmoid([x, h] G + g).
Plain plain_gru(const Plain& xs, const GruWeights& w) {
  const size_t in = w.input, h_n = w.units;
  // The state starts at zero, so at the first step the state rows of both kernels add nothing.
  std::vector<float> h(h_n, 0.0f);
  Plain out;
  for (const auto& x : xs) {
    std::vector<float> joined(x);
    // Input first, then state: kernel rows 0 to in - 1 belong to the input and the next h_n rows
    // to the state. The order must match the kernels.
    joined.insert(joined.end(), h.begin(), h.end());
    std::vector<float> g(2 * h_n);
    for (size_t j = 0; j < 2 * h_n; ++j) {
      double sum = w.gb[j];
      // With 3 inputs and 2 units the gate kernel is 5 x 4, so the first state value (i = 3) meets
      // the first update gate column (j = 2) at 3 * 4 + 2 = 14. Summing in double keeps rounding
      // in the expected value small.
      for (size_t i = 0; i < in + h_n; ++i) sum += static_cast<double>(joined[i]) * w.gk[i * 2 * h_n + j];
      g[j] = plain_sigmoid(static_cast<float>(sum));
    }
    std::vector<float> reset_joined(x);
    // The first h_n gates are the reset gates; they scale the old state for the candidate only,
    // while the blend below uses h unscaled.
    for (size_t j = 0; j < h_n; ++j) reset_joined.push_back(g[j] * h[j]);
    std::vector<float> next(h_n);
    for (size_t j = 0; j < h_n; ++j) {
      double sum = w.cb[j];
      for (size_t i = 0; i < in + h_n; ++i) sum += static_cast<double>(reset_joined[i]) * w.ck[i * h_n + j];
      // The update gates fill the second half of g. At z = 1 the old state is kept whole, at z = 0
      // the candidate replaces it.
      const float z = g[h_n + j];
      next[j] = z * h[j] + (1.0f - z) * std::tanh(static_cast<float>(sum));
    }
    h = next;
    out.push_back(h);
  }
  return out;
}

Matrix as_matrix(const Plain& rows) {
  // The width comes from the first row, so all rows must be equally long; no rows gives a 0 x 0
  // matrix.
  Matrix m(static_cast<Eigen::Index>(rows.size()), rows.empty() ? 0 : static_cast<Eigen::Index>(rows[0].size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c)
      m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = rows[r][c];
  }
  return m;
}

// Copies element by element, so the result does not depend on how Matrix stores its data. With 4
// columns, row 1 column 2 is v[6].
Matrix from_row_major(const std::vector<float>& v, size_t rows, size_t cols) {
  Matrix m(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = v[r * cols + c];
  }
  return m;
}

RowVector as_row(const std::vector<float>& v) {
  RowVector r(static_cast<Eigen::Index>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) r[static_cast<Eigen::Index>(i)] = v[i];
  return r;
}

void expect_near(const Matrix& got, const Plain& want, float tolerance) {
  // Sizes are checked before elements are read. A failed ASSERT leaves only this helper, and the
  // calling test runs on.
  ASSERT_EQ(static_cast<size_t>(got.rows()), want.size());
  for (size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(static_cast<size_t>(got.cols()), want[r].size());
    for (size_t c = 0; c < want[r].size(); ++c) {
      EXPECT_NEAR(got(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)), want[r][c], tolerance)
          << "row " << r << " col " << c;
    }
  }
}

TEST(GruCell, SigmoidValues) {
  // 1 / (1 + e^-x) at hand-picked points.
  const struct {
    // At -100 the term e^100 overflows a float to infinity, and 1 / infinity still gives the
    // expected 0.
    float x, y;
  } cases[] = {{0.0f, 0.5f}, {2.0f, 0.880797f}, {-2.0f, 0.119203f}, {20.0f, 1.0f}, {-100.0f, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(core_rnn_cell::sigmoid(c.x), c.y, 1e-6f) << c.x;
}

TEST(GruCell, ForwardPassMatchesThePlainEquations) {
  const struct {
    const char* name;
    size_t input, units, steps;
  } cases[] = {{"one step", 3, 2, 1}, {"square", 4, 4, 6}, {"wide input", 7, 3, 5}, {"one unit", 2, 1, 4}};
  // One generator serves all cases, so inserting a case changes the weights of those after it.
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto gk = random_values(rng, (c.input + c.units) * 2 * c.units);
    const auto gb = random_values(rng, 2 * c.units);
    const auto ck = random_values(rng, (c.input + c.units) * c.units);
    const auto cb = random_values(rng, c.units);
    Plain xs;
    for (size_t t = 0; t < c.steps; ++t) xs.push_back(random_values(rng, c.input));
    const GRUCell cell(from_row_major(gk, c.input + c.units, 2 * c.units), as_row(gb),
                       from_row_major(ck, c.input + c.units, c.units), as_row(cb));
    // The cell is given no sizes, only weights: for "wide input" 10 kernel rows and 3 candidate
    // columns have to yield 3 units and 7 inputs.
    EXPECT_EQ(cell.units(), static_cast<int>(c.units));
    EXPECT_EQ(cell.input_width(), static_cast<int>(c.input));
    expect_near(cell.call(as_matrix(xs)), plain_gru(xs, {gk, gb, ck, cb, c.input, c.units}), 1e-5f);
  }
}

TEST(GruCell, EmptySequenceGivesNoStates) {
  // The shapes stand for 3 inputs and 2 units: 3 + 2 rows, 2 * 2 gate columns and 2 candidate
  // columns.
  const GRUCell cell(Matrix::Zero(5, 4), RowVector::Zero(4), Matrix::Zero(5, 2), RowVector::Zero(2));
  EXPECT_EQ(cell.call(Matrix(0, 3)).rows(), 0);
}

// The whole scorer: dequantised embeddings, forward layer, backward layer
// over the reversed sequence put back in order, output layer.
TEST(CwsScore, MatchesThePlainComputation) {
  pev::testdata::CwsLexicon lexicon;
  lexicon.units = {"我", "们", "_n", "好"};
  const auto parts = pev::testdata::make_cws_model(lexicon, 5, -1);
  std::unique_ptr<rnn_cws::cws_model> model;
  std::string error;
  ASSERT_EQ(rnn_cws::cws_model::load(pev::testdata::encode_cws_model(parts), model, error), 0) << error;

  const std::vector<std::string> units = {"我", "们", "你", "_n", "好"};
  // Known units are numbered from 2 in lexicon order, so "_n", third in the lexicon, is 4.
  const std::vector<int> ids = {2, 3, 1, 4, 5};  // "你" is unknown: id 1
  const size_t d = static_cast<size_t>(parts.dim), m = static_cast<size_t>(parts.hidden);
  const size_t k = static_cast<size_t>(parts.tags);
  Plain xs;
  for (int id : ids) {
    std::vector<float> x(d);
    for (size_t c = 0; c < d; ++c) {
      // Scale and base are per column, and the 0.5 reads a code as the middle of its step: code 3
      // with scale 0.5 and base -1 gives 0.75.
      x[c] = (static_cast<float>(parts.embedding[static_cast<size_t>(id) * d + c]) + 0.5f) * parts.scale[c] +
             parts.base[c];
    }
    xs.push_back(x);
  }
  const auto fwd = plain_gru(xs, {parts.forward.gate_kernel, parts.forward.gate_bias, parts.forward.candidate_kernel,
                                  parts.forward.candidate_bias, d, m});
  Plain reversed(xs.rbegin(), xs.rend());
  auto bwd = plain_gru(reversed, {parts.backward.gate_kernel, parts.backward.gate_bias, parts.backward.candidate_kernel,
                                  parts.backward.candidate_bias, d, m});
  // Before this, bwd[0] is the state after reading only the last unit. Reversing puts it at that
  // unit's index, so that fwd[t] and bwd[t] describe the same unit.
  std::reverse(bwd.begin(), bwd.end());
  Plain want;
  for (size_t t = 0; t < xs.size(); ++t) {
    std::vector<float> joined(fwd[t]);
    joined.insert(joined.end(), bwd[t].begin(), bwd[t].end());
    std::vector<float> s(k);
    for (size_t j = 0; j < k; ++j) {
      double sum = parts.output_bias[j];
      // The first m rows of the output weights take the forward state, the next m the backward
      // one.
      for (size_t i = 0; i < 2 * m; ++i) sum += static_cast<double>(joined[i]) * parts.output_weight[i * k + j];
      // The expected scores are the raw sums, with no softmax applied.
      s[j] = static_cast<float>(sum);
    }
    want.push_back(s);
  }
  // The tolerance is ten times that of the single layer test, since rounding from both layers and
  // the output sum adds up here.
  expect_near(model->score(units), want, 1e-4f);
}

}  // namespace
