// GRU layers of the punctuation network over the CPU kit.
#include <cstring>
#include <new>

#include "tools/common/status.h"
#include "tools/nuvex_cpu/nuvex_cpu.h"

namespace nuvex {

namespace {

// A null t fails the test, so callers can look up all weights first and validate them together.
bool is_matrix(const TensorCpu* t, int rows, int cols) {
  return t != nullptr && t->rows() == rows && t->cols() == cols && rows >= 0 && cols >= 0;
}

bool is_row(const TensorCpu* t, int n) { return t != nullptr && t->rows() == 1 && t->cols() == n; }

// Row r of src copied into out as [1, cols(src)].
void take_row(TensorCpu* out, const TensorCpu* src, int r) { CopyRow(out, src, r, 0); }

}  // namespace

// Runs a GRU over rows s to n - 1 of x and writes one state of width h per row. With n = 5 and s =
// 1, out has 4 rows and its row 0 comes from row 1 of x.
int CpuGru::forward(TensorCpu* out, const TensorCpu* x, int n, int h, std::string prefix, int s) const {
  if (model_ == nullptr || out == nullptr || x == nullptr || x->shape().empty() || h <= 0) return pev::kErrFailed;
  const TensorCpu* w_x = model_->find(prefix + "W_x");
  const TensorCpu* w_h = model_->find(prefix + "W_h");
  const TensorCpu* b = model_->find(prefix + "b");
  const TensorCpu* wh_x = model_->find(prefix + "Wh_x");
  const TensorCpu* wh_h = model_->find(prefix + "Wh_h");
  const TensorCpu* b_h = model_->find(prefix + "b_h");
  const int d = x->cols();
  // Both gates share one weight set, hence the width 2 * h; the candidate state has its own set of
  // width h.
  if (!is_matrix(w_x, d, 2 * h) || !is_matrix(w_h, h, 2 * h) || !is_row(b, 2 * h) || !is_matrix(wh_x, d, h) ||
      !is_matrix(wh_h, h, h) || !is_row(b_h, h)) {
    return pev::kErrFailed;
  }
  // s == n is accepted and gives zero rows, which recurrence relies on when n is 1.
  if (s < 0 || s > n || n > x->rows()) return pev::kErrFailed;
  if (out == x) return pev::kErrFailed;  // the output would overwrite the sequence being read
  try {
    TensorCpu xg, xc, state, u, g, q, rh, rq, next, gate_r, gate_z;
    // The input projections do not depend on the state, so they are computed once for the whole
    // sequence.
    if (Gemm(&xg, x, w_x, false, false, 1.0f, 0.0f) != 0 || Gemm(&xc, x, wh_x, false, false, 1.0f, 0.0f) != 0) {
      return pev::kErrFailed;
    }
    if (out->auto_resize({n - s, h}) != 0 || state.auto_resize({1, h}) != 0) return pev::kErrFailed;
    // The first step reads state as its predecessor, so it must be set before the loop.
    TensorCpu::reset_inl(state.data(), size_t(h), sizeof(float));
    for (int i = 0; i < n - s; ++i) {
      const int t = s + i;
      Gemm(&u, &state, w_h, false, false, 1.0f, 0.0f);
      take_row(&g, &xg, t);
      ElemAdd(&g, &u);
      ElemAdd(&g, b);
      Sigmoid(&g);
      // Reset gate r: first h values; update gate z: last h values.
      gate_r.auto_resize({1, h});
      gate_z.auto_resize({1, h});
      std::memcpy(gate_r.data(), g.data(), size_t(h) * sizeof(float));
      std::memcpy(gate_z.data(), g.data() + h, size_t(h) * sizeof(float));
      take_row(&q, &xc, t);
      ElemAdd(&q, b_h);
      // The reset gate scales the old state before wh_h is applied, so it decides how much history
      // enters the candidate q.
      ElemMul(&rh, &gate_r, &state);
      Gemm(&rq, &rh, wh_h, false, false, 1.0f, 0.0f);
      ElemAdd(&q, &rq);
      Tanh(&q);
      // This product needs z itself, so it must come before the next line turns gate_z into 1 - z.
      // With z = 0.75, old state 0.4 and candidate 0.8, the new state is 0.3 + 0.25 * 0.8 = 0.5.
      ElemMul(&next, &state, &gate_z);
      Scale(&gate_z, -1.0f, 1.0f);
      ElemMul(&q, &gate_z);
      ElemAdd(&next, &q);
      // The state is replaced last because the gates, the candidate and next all read the old one.
      std::memcpy(state.data(), next.data(), size_t(h) * sizeof(float));
      std::memcpy(out->data() + size_t(i) * size_t(h), next.data(), size_t(h) * sizeof(float));
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return pev::kErrFailed;
  }
}

// Produces n - 1 rows of k class probabilities. Row i uses state i, which has consumed context
// rows 1 to i + 1, plus an attention summary over all n rows of context.
int CpuGru::recurrence(TensorCpu* out, const TensorCpu* context, const TensorCpu* projected, int n, int h) const {
  if (model_ == nullptr || out == nullptr || context == nullptr || projected == nullptr || n < 1 || h <= 0)
    return pev::kErrFailed;
  // out is resized before the loop reads both inputs, so sharing a tensor would destroy them.
  if (out == context || out == projected) return pev::kErrFailed;
  const int f_dim = context->cols(), a_dim = projected->cols();
  if (context->rows() != n || projected->rows() != n) return pev::kErrFailed;
  const TensorCpu* wa_h = model_->find("Wa_h");
  const TensorCpu* wa_y = model_->find("Wa_y");
  const TensorCpu* wf_c = model_->find("Wf_c");
  const TensorCpu* wf_f = model_->find("Wf_f");
  const TensorCpu* wf_h = model_->find("Wf_h");
  const TensorCpu* bf = model_->find("bf");
  const TensorCpu* wy = model_->find("Wy");
  const TensorCpu* by = model_->find("by");
  // by is checked ahead of the other weights because its width supplies k for their checks.
  if (by == nullptr || by->shape().empty()) return pev::kErrFailed;
  const int k = by->cols();
  if (!is_matrix(wa_h, h, a_dim) || !is_matrix(wa_y, a_dim, 1) || !is_matrix(wf_c, f_dim, h) ||
      !is_matrix(wf_f, h, h) || !is_matrix(wf_h, h, h) || !is_row(bf, h) || !is_matrix(wy, h, k) || !is_row(by, k)) {
    return pev::kErrFailed;
  }
  try {
    TensorCpu states, q, energy, e, weights, fused, state, gate, hidden_part, y, q_row;
    // Starting at row 1 yields n - 1 states.
    if (forward(&states, context, n, h, "gru1/", 1) != 0) return pev::kErrFailed;
    if (out->auto_resize({states.rows(), k}) != 0) return pev::kErrFailed;
    // With n = 1 there is nothing to predict: out is left with zero rows and the call succeeds.
    if (states.rows() == 0) return 0;
    Gemm(&q, &states, wa_h, false, false, 1.0f, 0.0f);
    for (int i = 0; i < n - 1; ++i) {
      // Tanh below works in place, so each step needs a new copy of projected.
      energy.auto_resize(projected->shape());
      TensorCpu::copy_inl(energy.data(), projected->data(), size_t(projected->size()), sizeof(float));
      // Attention is steered by the previous state, row i - 1 of q; step 0 has none and scores
      // projected alone.
      if (i > 0) {
        take_row(&q_row, &q, i - 1);
        BroadcastAdd(&energy, &q_row);
      }
      Tanh(&energy);
      Gemm(&e, &energy, wa_y, false, false, 1.0f, 0.0f);
      // Gemm left one score per row; viewing them as a single row lets the weights multiply
      // context below.
      e.auto_resize({1, n});
      Exp(&e);
      float sum = 0.0f;
      Sum(&sum, &e);
      // Together with Exp this is a softmax over positions: exponentials 1, 1 and 2 sum to 4 and
      // become 0.25, 0.25 and 0.5.
      Scale(&e, 1.0f / sum, 0.0f);
      Gemm(&weights, &e, context, false, false, 1.0f, 0.0f);
      Gemm(&fused, &weights, wf_c, false, false, 1.0f, 0.0f);
      take_row(&state, &states, i);
      Gemm(&gate, &fused, wf_f, false, false, 1.0f, 0.0f);
      Gemm(&hidden_part, &state, wf_h, false, false, 1.0f, 0.0f);
      ElemAdd(&gate, &hidden_part);
      ElemAdd(&gate, bf);
      Sigmoid(&gate);
      // The gate scales the attention summary while the state is added whole: gate 0.6, fused 0.5
      // and state 0.2 give 0.3 + 0.2 = 0.5.
      ElemMul(&gate, &fused);
      ElemAdd(&gate, &state);
      Gemm(&y, &gate, wy, false, false, 1.0f, 0.0f);
      BroadcastAdd(&y, by);
      Softmax(&y);
      PasteRow(out, &y, i, 0);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    // Allocation failure becomes a status code; out may already have been resized or partly
    // filled.
    return pev::kErrFailed;
  }
}

}  // namespace nuvex
