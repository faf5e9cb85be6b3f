// Element-wise operations and activations. Transcendental kernels run on
// four-lane batches; the n mod 4 remaining floats use the scalar math library.
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/common/log.h"
#include "tools/ops/ops.h"
#include "tools/ops/ops_internal.h"

namespace vorozeruduv {
namespace nuvex {

using detail::Batch;
using detail::guarded;
using detail::kLanes;
using detail::load;
using detail::store;

namespace {

// Applies vec to every full batch and scalar to the remaining floats.
template <typename V, typename S>
void map_floats(float* p, size_t n, V vec, S scalar) {
  const size_t nv = n / kLanes * kLanes;
  for (size_t i = 0; i < nv; i += kLanes) store(p + i, vec(load(p + i)));
  for (size_t i = nv; i < n; ++i) p[i] = scalar(p[i]);
}

int map_tensor(Tensor* x, Batch (*vec)(const Batch&), float (*scalar)(float)) {
  if (x == nullptr) return kErrBadShape;
  map_floats(x->data(), x->size(), vec, scalar);
  return kOk;
}

// 1 + e^(-x), times its refined reciprocal estimate.
Batch vec_sigmoid(const Batch& v) { return detail::refined_reciprocal(Batch(1.0f) + xsimd::exp(-v)); }
float scalar_sigmoid(float v) { return static_cast<float>(1.0 / (static_cast<double>(std::exp(-v)) + 1.0)); }
Batch vec_exp(const Batch& v) { return xsimd::exp(v); }
float scalar_exp(float v) { return std::exp(v); }
Batch vec_sin(const Batch& v) { return xsimd::sin(v); }
float scalar_sin(float v) { return std::sin(v); }
Batch vec_cos(const Batch& v) { return xsimd::cos(v); }
float scalar_cos(float v) { return std::cos(v); }
Batch vec_log(const Batch& v) { return xsimd::log(v); }
float scalar_log(float v) { return std::log(v); }

// Row softmax: subtract the first maximum, exponentiate, and scale by the sum
// accumulated in four lanes (batch part) and then one by one (remainder). The
// batch part is multiplied by the refined reciprocal estimate of the sum, the
// remainder divided by it exactly.
void softmax_row(float* p, size_t n) {
  if (n == 0) return;
  float m = p[0];
  for (size_t i = 1; i < n; ++i) {
    if (p[i] > m) m = p[i];
  }
  const size_t nv = n / kLanes * kLanes;
  float s = 0.0f;
  if (nv > 0) {
    const Batch mb(m);
    Batch acc(0.0f);
    for (size_t i = 0; i < nv; i += kLanes) {
      const Batch e = xsimd::exp(load(p + i) - mb);
      store(p + i, e);
      acc += e;
    }
    alignas(16) float lane[kLanes];
    acc.store_aligned(lane);
    s = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
  for (size_t i = nv; i < n; ++i) {
    const float e = std::exp(p[i] - m);
    p[i] = e;
    s += e;
  }
  const Batch inv = detail::refined_reciprocal(Batch(s));
  for (size_t i = 0; i < nv; i += kLanes) store(p + i, load(p + i) * inv);
  for (size_t i = nv; i < n; ++i) p[i] /= s;
}

// Block broadcasting of the element-wise sum and product. A block of an
// operand is a run of as many floats as the product of its last two
// dimensions; the repeated operand's blocks are reused cyclically over the
// result's consecutive blocks. The result takes the shape of the operand
// whose second-to-last dimension is larger (the first operand on a tie).
// With a repeated operand of one block, or two operands of one shape, this
// is ordinary broadcasting.
struct BlockPlan {
  const Tensor* whole = nullptr;     // gives the result's shape and its blocks in order
  const Tensor* repeated = nullptr;  // its blocks cycle
  size_t width = 0;                  // floats per block of the repeated operand
  size_t blocks = 0;                 // blocks of the repeated operand
};

// Fills `plan` when both operands fit: at least two dimensions each, the
// second no more than the first, equal last dimensions, second-to-last
// dimensions equal or one of them 1. Refused as well: a repeated operand with
// more floats than the result, or an empty one for a non-empty result, whose
// cycling would silently leave part of it unused or read nothing.
bool plan_blocks(const Tensor* a, const Tensor* b, BlockPlan& plan) {
  if (a == nullptr || b == nullptr) return false;
  const size_t ra = a->dim(), rb = b->dim();
  if (ra < 2 || rb < 2 || ra < rb) return false;
  if (a->shape()[ra - 1] != b->shape()[rb - 1]) return false;
  const size_t ha = a->shape()[ra - 2], hb = b->shape()[rb - 2];
  if (ha != hb && ha != 1 && hb != 1) return false;
  const bool grow = ha < hb;
  plan.whole = grow ? b : a;
  plan.repeated = grow ? a : b;
  const std::vector<size_t>& r = plan.repeated->shape();
  plan.width = r[r.size() - 2] * r.back();
  plan.blocks = plan.width == 0 ? 0 : plan.repeated->size() / plan.width;
  if (plan.repeated->size() > plan.whole->size()) return false;
  if (plan.whole->size() > 0 && plan.blocks == 0) return false;
  return true;
}

// dst block i = op(whole block i, repeated block i mod blocks). dst may be
// the whole operand itself: every float is read before it is written.
template <typename Op>
void cycle_blocks(float* dst, const BlockPlan& plan, Op op) {
  const size_t w = plan.width;
  if (w == 0) return;
  const size_t count = plan.whole->size() / w;
  const size_t nv = w / kLanes * kLanes;
  const float* whole = plan.whole->data();
  const float* rep = plan.repeated->data();
  for (size_t i = 0; i < count; ++i) {
    const float* pw = whole + i * w;
    const float* pr = rep + (i % plan.blocks) * w;
    float* pd = dst + i * w;
    for (size_t j = 0; j < nv; j += kLanes) store(pd + j, op(load(pw + j), load(pr + j)));
    for (size_t j = nv; j < w; ++j) pd[j] = op(pw[j], pr[j]);
  }
}

struct AddOp {
  template <typename T>
  T operator()(const T& x, const T& y) const {
    return x + y;
  }
};
struct MulOp {
  template <typename T>
  T operator()(const T& x, const T& y) const {
    return x * y;
  }
};

template <typename Op>
int broadcast_binary(Tensor* out, const Tensor* a, const Tensor* b, const char* message) {
  BlockPlan plan;
  if (out == nullptr || !plan_blocks(a, b, plan)) {
    vorozeruduv::common::error(message);
    return kErrBadShape;
  }
  if (out == plan.whole) {
    cycle_blocks(out->data(), plan, Op());
    return kOk;
  }
  if (out == plan.repeated) {
    Tensor result(plan.whole->shape());
    cycle_blocks(result.data(), plan, Op());
    swap(out, &result);
    return kOk;
  }
  out->auto_resize(plan.whole->shape());
  cycle_blocks(out->data(), plan, Op());
  return kOk;
}

}  // namespace

int relu(Tensor* x) {
  if (x == nullptr) return kErrBadShape;
  float* p = x->data();
  for (size_t i = 0; i < x->size(); ++i) {
    const float v = p[i];
    // Negatives and -0 become +0; NaN passes through.
    if (!(v > 0.0f) && !std::isnan(v)) p[i] = 0.0f;
  }
  return kOk;
}

int sigmoid(Tensor* x) { return map_tensor(x, vec_sigmoid, scalar_sigmoid); }
int exp(Tensor* x) { return map_tensor(x, vec_exp, scalar_exp); }
int sin(Tensor* x) { return map_tensor(x, vec_sin, scalar_sin); }
int cos(Tensor* x) { return map_tensor(x, vec_cos, scalar_cos); }

int sin(Tensor* out, const Tensor* x) {
  return guarded([&] {
    if (out == nullptr || x == nullptr) return kErrBadShape;
    *out = *x;
    return sin(out);
  });
}

int cos(Tensor* out, const Tensor* x) {
  return guarded([&] {
    if (out == nullptr || x == nullptr) return kErrBadShape;
    *out = *x;
    return cos(out);
  });
}

template <>
void log<float>(float* p, const size_t& n) {
  if (p == nullptr) return;
  map_floats(p, n, vec_log, scalar_log);
}

int scale(Tensor* x, const float& a, const float& b) {
  if (x == nullptr) return kErrBadShape;
  float* p = x->data();
  for (size_t i = 0; i < x->size(); ++i) {
    const float prod = a * p[i];
    p[i] = prod + b;
  }
  return kOk;
}

int set_all(Tensor* x, const float& v) {
  if (x == nullptr) return kErrBadShape;
  if (v == 0.0f) {
    if (x->size() > 0) std::memset(x->data(), 0, x->size() * sizeof(float));
    return kOk;
  }
  float* p = x->data();
  for (size_t i = 0; i < x->size(); ++i) p[i] = v;
  return kOk;
}

int dropout(Tensor* x, const float& p) {
  if (x == nullptr) return kErrBadShape;
  if (!(p >= 0.0f && p < 1.0f)) return kErrBadProbability;
  if (p == 0.0f) return kOk;
  return scale(x, 1.0f - p, 0.0f);
}

int swish(Tensor* x) {
  return guarded([&] {
    if (x == nullptr) return kErrBadShape;
    Tensor gate(*x);
    sigmoid(&gate);
    return elem_mul(x, &gate);
  });
}

template <>
void softmax<float>(float* p, const size_t& rows, const size_t& cols) {
  if (p == nullptr) return;
  for (size_t r = 0; r < rows; ++r) softmax_row(p + r * cols, cols);
}

int softmax(Tensor* x) {
  if (x == nullptr) return kErrBadShape;
  if (x->dim() == 0) return kOk;
  softmax<float>(x->data(), x->rows(), x->cols());
  return kOk;
}

int softmax(Tensor* out, const Tensor* x) {
  return guarded([&] {
    if (out == nullptr || x == nullptr) return kErrBadShape;
    *out = *x;
    return softmax(out);
  });
}

int log_softmax(Tensor* x) {
  const int rc = softmax(x);
  if (rc != kOk) return rc;
  log<float>(x->data(), x->size());
  return kOk;
}

int elem_add(Tensor* a, const Tensor* b) {
  return guarded([&] { return broadcast_binary<AddOp>(a, a, b, "ElemAdd error: invalid Tensor size"); });
}

int elem_add(Tensor* out, const Tensor* a, const Tensor* b) {
  return guarded([&] { return broadcast_binary<AddOp>(out, a, b, "ElemAdd error: invalid Tensor size"); });
}

int elem_mul(Tensor* a, const Tensor* b) {
  return guarded([&] { return broadcast_binary<MulOp>(a, a, b, "ElemMul error: invalid Tensor size"); });
}

int broadcast_add(Tensor* x, const Tensor* bias) {
  return guarded([&] {
    if (x == nullptr || bias == nullptr || x->dim() == 0 || bias->dim() == 0 || bias->rows() != 1 ||
        bias->cols() != x->cols()) {
      vorozeruduv::common::error("BroadcastAdd error: invalid Tensor size");
      return kErrBadShape;
    }
    Tensor scratch;
    const Tensor* b = detail::unalias(x, bias, scratch);
    const size_t w = x->cols();
    for (size_t r = 0; r < x->rows(); ++r) {
      float* row = x->data() + r * w;
      for (size_t j = 0; j < w; ++j) row[j] = b->data()[j] + row[j];
    }
    return kOk;
  });
}

int glu(Tensor* x) {
  return guarded([&] {
    if (x == nullptr) return kErrBadShape;
    const size_t rank = x->dim();
    if (rank < 2) return dim_error(rank);
    std::vector<size_t> shape = x->shape();
    const size_t rows = shape[rank - 2];
    const size_t half = rows / 2;
    shape[rank - 2] = half;
    const size_t w = shape[rank - 1];
    const size_t outer = detail::product(shape, 0, rank - 2);
    const size_t item = half * w;
    // Gate values: the second half of every item along dimension rank-2.
    Tensor gate(std::vector<size_t>{outer, item});
    for (size_t o = 0; o < outer; ++o) {
      if (item > 0) std::memcpy(gate.data() + o * item, x->data() + o * rows * w + item, item * sizeof(float));
    }
    sigmoid(&gate);
    // The first halves move forward in place (destinations never pass sources).
    float* p = x->data();
    for (size_t o = 0; o < outer; ++o) {
      const float* src = p + o * rows * w;
      float* dst = p + o * item;
      const float* g = gate.data() + o * item;
      for (size_t j = 0; j < item; ++j) dst[j] = src[j] * g[j];
    }
    x->auto_resize(shape);
    return kOk;
  });
}

int masked_fill(Tensor* x, const Tensor* mask, const float& value) {
  return guarded([&] {
    if (x == nullptr || mask == nullptr) return kErrDimMismatch;
    const size_t rx = x->dim(), rm = mask->dim();
    if (rx == 0 || rm == 0 || rm > rx || mask->cols() != x->cols()) return kErrDimMismatch;
    if (x->size() == 0) return kOk;
    if (mask->size() == 0 || x->size() % mask->size() != 0) return kErrDimMismatch;
    Tensor scratch;
    const Tensor* m = detail::unalias(x, mask, scratch);
    size_t e = 1;
    for (size_t k = rm - 1; k >= 1; --k) {
      if (m->shape()[k] != x->shape()[rx - rm + k]) break;
      e *= m->shape()[k];
    }
    const size_t batch = x->shape()[0];
    if (batch == 0 || x->size() / e < batch) return kOk;
    const size_t item = x->size() / batch;
    const size_t blocks = m->size() / e;
    for (size_t j = 0; j < batch; ++j) {
      const float* mb = m->data() + e * (j % blocks);
      float* p = x->data() + j * item;
      for (size_t i = 0; i < item; ++i) {
        if (mb[i % e] != 0.0f || std::isnan(mb[i % e])) p[i] = value;
      }
    }
    return kOk;
  });
}

int arange(Tensor* out, const float& start, const float& end, const int& step) {
  return guarded([&] {
    if (out == nullptr) return kErrBadShape;
    const float d = static_cast<float>(step);
    if (!((end - start) * d > 0.0f)) return kErrOutOfRange;
    const float count = std::fabs(end - start) / std::fabs(d);
    // Ranges beyond any sequence or model width are refused.
    if (!(count < 16777216.0f)) return kErrOutOfRange;
    const size_t n = static_cast<size_t>(count);
    out->auto_resize(1, n);
    float v = start;
    for (size_t i = 0; i < n; ++i) {
      out->data()[i] = v;
      v = v + d;
    }
    return kOk;
  });
}

int tril(Tensor* x) {
  if (x == nullptr) return kErrBadShape;
  const auto& s = x->shape();
  const size_t r = s.size();
  size_t n = 0, m = 0;
  if (r == 2) {
    n = s[0];
    m = s[1];
  } else if (r == 4) {
    if (s[0] != 1) return axis_error(0);
    if (s[1] != 1) return axis_error(1);
    n = s[2];
    m = s[3];
  } else if (r == 3) {
    return s[0] != 1 ? axis_error(0) : rank_error(3);
  } else {
    return rank_error(r);
  }
  x->reshape(n, m);
  float* p = x->data();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < m; ++j) p[i * m + j] = 0.0f;
  }
  return kOk;
}

int max(Tensor* out, std::vector<size_t>& idx, const Tensor* x) {
  return guarded([&] {
    if (out == nullptr || x == nullptr || x->dim() == 0 || x->cols() == 0) return kErrBadShape;
    Tensor scratch;
    const Tensor* in = detail::unalias(out, x, scratch);
    const size_t rows = in->rows(), w = in->cols();
    out->auto_resize(1, rows);
    idx.assign(rows, 0);
    for (size_t r = 0; r < rows; ++r) {
      const float* row = in->data() + r * w;
      size_t best = 0;
      for (size_t j = 1; j < w; ++j) {
        if (row[j] > row[best]) best = j;
      }
      idx[r] = best;
      out->data()[r] = row[best];
    }
    return kOk;
  });
}

}  // namespace nuvex
}  // namespace vorozeruduv
