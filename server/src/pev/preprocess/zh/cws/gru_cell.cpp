/*
 * Runs a gated recurrent layer over a sequence by splitting each kernel into the rows that take
 * the input and the rows that take the state. The input products are formed once for the whole
 * sequence; the loop then adds the state's share, so each step needs the state left by the step
 * before.
 */
#include "pev/preprocess/zh/cws/gru_cell.h"

#include <cmath>
#include <utility>

namespace core_rnn_cell {

float sigmoid(float x) {
  const float e = std::exp(-x);
  return static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
}

GRUCell::GRUCell(Matrix gate_kernel_in, RowVector gate_bias_in, Matrix candidate_kernel_in, RowVector candidate_bias_in)
    : gate_kernel(std::move(gate_kernel_in)),
      candidate_kernel(std::move(candidate_kernel_in)),
      gate_bias(std::move(gate_bias_in)),
      candidate_bias(std::move(candidate_bias_in)) {}

Matrix GRUCell::call(const Matrix& inputs) const {
  const Eigen::Index h_size = candidate_bias.size();
  const Eigen::Index in_size = gate_kernel.rows() - h_size;
  const Eigen::Index steps = inputs.rows();
  Matrix states(steps, h_size);
  if (steps == 0) return states;
  // The input halves of both products do not depend on the state: one
  // product for the whole sequence.
  Matrix x_gate = inputs * gate_kernel.topRows(in_size);
  x_gate.rowwise() += gate_bias;
  Matrix x_candidate = inputs * candidate_kernel.topRows(in_size);
  x_candidate.rowwise() += candidate_bias;
  const auto h_gate = gate_kernel.bottomRows(h_size);
  const auto h_candidate = candidate_kernel.bottomRows(h_size);

  RowVector h = RowVector::Zero(h_size);
  RowVector g(2 * h_size), c(h_size);
  for (Eigen::Index t = 0; t < steps; ++t) {
    g.noalias() = x_gate.row(t) + h * h_gate;
    for (Eigen::Index k = 0; k < g.size(); ++k) g[k] = sigmoid(g[k]);
    // The reset gate scales the old state before it meets the candidate kernel, not after the
    // product.
    const RowVector reset_h = g.head(h_size).cwiseProduct(h);
    c.noalias() = x_candidate.row(t) + reset_h * h_candidate;
    for (Eigen::Index k = 0; k < h_size; ++k) {
      const float z = g[h_size + k];
      // Overwriting h in place works because g and c are complete by now. With z = 1 the old value
      // stays; with z = 0 tanh(c) replaces it.
      h[k] = z * h[k] + (1.0f - z) * std::tanh(c[k]);
    }
    states.row(t) = h;
  }
  return states;
}

}  // namespace core_rnn_cell
