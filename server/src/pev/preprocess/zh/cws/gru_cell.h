// One GRU layer run over a whole sequence, as the word segmenter uses it.
#pragma once

#include <Eigen/Dense>

namespace core_rnn_cell {

using Matrix = Eigen::MatrixXf;
using RowVector = Eigen::RowVectorXf;

// 1 / (1 + e^-x): the exponential in single precision, the sum and the
// quotient in double precision, rounded to single.
float sigmoid(float x);

class GRUCell {
 public:
  GRUCell() = default;
  // Kernels are (input + units) rows: the first `input` rows take the input,
  // the rest the previous state. The gate kernel's first `units` columns are
  // the reset gate, the last `units` the update gate.
  GRUCell(Matrix gate_kernel, RowVector gate_bias, Matrix candidate_kernel, RowVector candidate_bias);

  // States of the layer over `inputs` (one row per step, input_width()
  // columns) from a zero state: one row of units() values per step.
  Matrix call(const Matrix& inputs) const;

  int units() const { return static_cast<int>(candidate_bias.size()); }
  int input_width() const { return static_cast<int>(gate_kernel.rows()) - units(); }

  Matrix gate_kernel;
  Matrix candidate_kernel;
  RowVector gate_bias;
  RowVector candidate_bias;
};

}  // namespace core_rnn_cell
