/*
 * Runs LSTM recurrences on weights fetched by name from a model, one time step at a time, and
 * joins two directions over a sequence. bi_lstm drives Lstm::lstm row by row, which hands each row
 * as a column to lstm_cell; that forms the two matrix products and lets XsimdLSTMOp add the
 * biases, apply the gates and update the state. The cell and hidden tensors belong to the caller
 * and carry over between calls, so steps must run in order and the state must be zeroed before a
 * new sequence.
 */
#include "tools/lstm/lstm.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <xsimd/xsimd.hpp>

#include "tools/ops/ops.h"

namespace lstm {

namespace nv = vorozeruduv::nuvex;

namespace {

using Batch = xsimd::make_sized_batch_t<float, 4>;
// Must equal the width of Batch, since the vector loop advances by this many floats per load and
// store.
constexpr size_t kLanes = 4;

Batch vec_sigmoid(const Batch& v) { return Batch(1.0f) / (Batch(1.0f) + xsimd::exp(-v)); }
float scalar_sigmoid(float v) { return 1.0f / (std::exp(-v) + 1.0f); }

bool is_size(const Tensor* t, size_t n) { return t != nullptr && t->size() == n; }

}  // namespace

void XsimdLSTMOp(float* out, float* a, const float* b, const float* bias_ih, const float* bias_hh, float* h, float* c,
                 size_t hidden) {
  const size_t n4 = 4 * hidden;
  // From here on a holds the gate inputs, H values each for i, f, g and o; the activations below
  // overwrite them in place.
  for (size_t k = 0; k < n4; ++k) a[k] = ((a[k] + b[k]) + bias_ih[k]) + bias_hh[k];
  float* gi = a;
  float* gf = a + hidden;
  float* gg = a + 2 * hidden;
  float* go = a + 3 * hidden;
  // Largest multiple of four within hidden: 5 gives 4, so lane 4 goes to the scalar loop, and 3
  // gives 0, so all lanes do.
  const size_t nv = hidden / kLanes * kLanes;
  for (size_t j = 0; j < nv; j += kLanes) {
    const Batch i = vec_sigmoid(Batch::load_unaligned(gi + j));
    const Batch f = vec_sigmoid(Batch::load_unaligned(gf + j));
    const Batch g = xsimd::tanh(Batch::load_unaligned(gg + j));
    const Batch o = vec_sigmoid(Batch::load_unaligned(go + j));
    i.store_unaligned(gi + j);
    f.store_unaligned(gf + j);
    g.store_unaligned(gg + j);
    o.store_unaligned(go + j);
    // The old cell value has to be read before the store below replaces it, and the hidden state
    // is built from the new cell.
    const Batch kept = f * Batch::load_unaligned(c + j);
    const Batch added = i * g;
    const Batch cell = kept + added;
    cell.store_unaligned(c + j);
    (o * xsimd::tanh(cell)).store_unaligned(h + j);
  }
  // The remaining lanes repeat the vector formulas; a change to one loop must be made in the
  // other, or results would depend on the lane.
  for (size_t j = nv; j < hidden; ++j) {
    gi[j] = scalar_sigmoid(gi[j]);
    gf[j] = scalar_sigmoid(gf[j]);
    gg[j] = std::tanh(gg[j]);
    go[j] = scalar_sigmoid(go[j]);
    const float kept = gf[j] * c[j];
    const float added = gi[j] * gg[j];
    c[j] = kept + added;
    h[j] = go[j] * std::tanh(c[j]);
  }
  if (hidden > 0) std::memcpy(out, h, hidden * sizeof(float));
}

Lstm::Lstm(Model* model, const std::string& prefix, bool plain_names, std::shared_ptr<spdlog::logger> info_logger,
           std::shared_ptr<spdlog::logger> error_logger)
    : model_(model),
      info_logger_(std::move(info_logger)),
      error_logger_(std::move(error_logger)),
      prefix_(prefix),
      plain_names_(plain_names) {
  // With no model both sizes stay 0 and lstm_cell later answers kErrNoResult.
  if (model_ == nullptr) return;
  const Tensor* w_ih = (*model_)[weight_name("weight_ih", false)];
  const Tensor* w_hh = (*model_)[weight_name("weight_hh", false)];
  if (w_ih != nullptr) input_size_ = w_ih->cols();
  if (w_hh != nullptr) hidden_size_ = w_hh->cols();
}

std::string Lstm::weight_name(const std::string& kind, bool backward) const {
  if (plain_names_) return prefix_ + "." + kind;
  return prefix_ + "." + kind + (backward ? "_l0_reverse" : "_l0");
}

int Lstm::lstm_cell(Tensor* out, const Tensor* x, Tensor* c, Tensor* h, bool backward) const {
  try {
    if (model_ == nullptr) return pev::kErrNoResult;
    const Tensor* w_ih = (*model_)[weight_name("weight_ih", backward)];
    const Tensor* w_hh = (*model_)[weight_name("weight_hh", backward)];
    const Tensor* b_ih = (*model_)[weight_name("bias_ih", backward)];
    const Tensor* b_hh = (*model_)[weight_name("bias_hh", backward)];
    if (w_ih == nullptr || w_hh == nullptr || b_ih == nullptr || b_hh == nullptr) return pev::kErrNoResult;
    const size_t hidden = w_hh->cols(), input = w_ih->cols();
    // The kernel works on raw pointers without bounds, so each size it relies on is checked here.
    // With H = 2 and D = 3 the weights must be [8, 2] and [8, 3] and each bias must hold 8 values.
    if (out == nullptr || x == nullptr || w_hh->dim() != 2 || w_ih->dim() != 2 || w_hh->rows() != 4 * hidden ||
        w_ih->rows() != 4 * hidden || !is_size(b_ih, 4 * hidden) || !is_size(b_hh, 4 * hidden) || x->size() != input ||
        !is_size(c, hidden) || !is_size(h, hidden)) {
      return pev::kErrBadShape;
    }
    Tensor a, b;
    // The hidden state serves as a column vector for the product and is turned back to a row
    // before rc is examined, so an error code from gemv does not leave it as a column.
    h->reshape(hidden, 1);
    int rc = nv::gemv(&a, w_ih, x, false, 1.0f, 0.0f, false);
    if (rc == 0) rc = nv::gemv(&b, w_hh, h, false, 1.0f, 0.0f, false);
    h->reshape(1, hidden);
    c->reshape(1, hidden);
    if (rc != 0) return rc;
    out->auto_resize(1, hidden);
    XsimdLSTMOp(out->data(), a.data(), b.data(), b_ih->data(), b_hh->data(), h->data(), c->data(), hidden);
    return 0;
  } catch (const std::bad_alloc&) {
    return pev::kErrNoMemory;
  }
}

int Lstm::lstm(Tensor* out, const Tensor* x, Tensor* c, Tensor* h, size_t t, bool backward) const {
  try {
    if (out == nullptr || x == nullptr) return pev::kErrBadShape;
    const size_t d = input_size_, hidden = hidden_size_;
    // Step t needs t + 1 whole rows on both sides: with D = 3 and t = 1, x must hold at least 6
    // values and the row starts at offset 3.
    if ((t + 1) * d > x->size() || (t + 1) * hidden > out->size()) return pev::kErrBadShape;
    Tensor column(d, 1);
    if (d > 0) std::memcpy(column.data(), x->data() + t * d, d * sizeof(float));
    Tensor step;
    const int rc = lstm_cell(&step, &column, c, h, backward);
    if (rc != 0) return rc;
    // hidden_size_ comes from the forward weights, while the cell used the weights of the
    // requested direction; a different width would make the copy below wrong.
    if (step.size() != hidden) return pev::kErrBadShape;
    if (hidden > 0) std::memcpy(out->data() + t * hidden, step.data(), hidden * sizeof(float));
    return 0;
  } catch (const std::bad_alloc&) {
    return pev::kErrNoMemory;
  }
}

int bi_lstm(Tensor* out, const Tensor* x, const Lstm* forward, const Lstm* backward) {
  try {
    if (out == nullptr || x == nullptr || forward == nullptr || backward == nullptr || x->dim() == 0) {
      return pev::kErrBadShape;
    }
    const size_t steps = x->rows(), d = x->cols(), hidden = forward->hidden_size();
    // Both sizes are read from the forward weight names even in the backward layer, so its reverse
    // weights are checked only inside lstm_cell.
    if (d != forward->input_size() || d != backward->input_size() || backward->hidden_size() != hidden) {
      return pev::kErrBadShape;
    }
    Tensor fwd(steps, hidden), bwd(steps, hidden), reversed(steps, d);
    for (size_t i = 0; i < steps; ++i) {
      // Row i receives input row steps - 1 - i, which lets the backward layer also step from t = 0
      // upwards.
      if (d > 0) std::memcpy(reversed.data() + i * d, x->data() + (steps - 1 - i) * d, d * sizeof(float));
    }
    Tensor c(1, hidden), h(1, hidden);
    nv::set_all(&c, 0.0f);
    nv::set_all(&h, 0.0f);
    for (size_t t = 0; t < steps; ++t) {
      const int rc = forward->lstm(&fwd, x, &c, &h, t, false);
      if (rc != 0) return rc;
    }
    // The backward pass must not inherit the state the forward pass ended with.
    nv::set_all(&c, 0.0f);
    nv::set_all(&h, 0.0f);
    for (size_t t = 0; t < steps; ++t) {
      const int rc = backward->lstm(&bwd, &reversed, &c, &h, t, true);
      if (rc != 0) return rc;
    }
    // Put the backward states back in input order.
    Tensor bwd_in_order(steps, hidden);
    // Backward output t belongs to input row steps - 1 - t: of 3 rows, output 0 goes to row 2.
    for (size_t t = 0; t < steps; ++t) {
      if (hidden > 0) {
        std::memcpy(bwd_in_order.data() + t * hidden, bwd.data() + (steps - 1 - t) * hidden, hidden * sizeof(float));
      }
    }
    const int rc = nv::concat(out, &fwd, &bwd_in_order, 1);
    if (rc != 0) return rc;
    out->reshape(std::vector<size_t>{1, steps, 2 * hidden});
    return 0;
  } catch (const std::bad_alloc&) {
    return pev::kErrNoMemory;
  }
}

}  // namespace lstm
