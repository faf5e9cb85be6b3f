// Helpers shared by the operation sources; not part of the public interface.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include <xsimd/xsimd.hpp>

#include "tools/nuvex/tensor.h"
#include "tools/ops/ops.h"

namespace vorozeruduv {
namespace nuvex {

// Status names used throughout the operation sources.
using pev::axis_error;
using pev::dim_error;
using pev::kErrAllOov;
using pev::kErrBadAxis;
using pev::kErrBadProbability;
using pev::kErrBadShape;
using pev::kErrDimMismatch;
using pev::kErrNoMemory;
using pev::kErrNotSupported;
using pev::kErrOutOfRange;
using pev::kErrRankMismatch;
using pev::kOk;
using pev::rank_error;

namespace detail {

// Four float lanes on every target (SSE on x86-64, NEON on Arm).
using Batch = xsimd::make_sized_batch_t<float, 4>;
constexpr size_t kLanes = 4;
static_assert(Batch::size == kLanes, "four-lane float batches expected");

inline Batch load(const float* p) { return Batch::load_unaligned(p); }
inline void store(float* p, const Batch& b) { b.store_unaligned(p); }

inline size_t product(const std::vector<size_t>& shape, size_t from = 0, size_t to = size_t(-1)) {
  size_t n = 1;
  for (size_t i = from; i < shape.size() && i < to; ++i) n *= shape[i];
  return n;
}

// Runs body and turns an allocation failure into a status.
template <typename F>
int guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

// When out and in are the same tensor, copies in into scratch and returns the
// copy, so that resizing out cannot free what is still being read.
inline const Tensor* unalias(const Tensor* out, const Tensor* in, Tensor& scratch) {
  if (in != nullptr && out == in) {
    scratch = *in;
    return &scratch;
  }
  return in;
}

// Sum of n floats in four lane sums combined as (l0 + l1) + (l2 + l3), then
// the remaining floats one by one.
inline float row_sum(const float* p, size_t n) {
  const size_t nv = n / kLanes * kLanes;
  float s = 0.0f;
  if (nv > 0) {
    Batch acc(0.0f);
    for (size_t i = 0; i < nv; i += kLanes) acc += load(p + i);
    alignas(16) float lane[kLanes];
    acc.store_aligned(lane);
    s = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
  for (size_t i = nv; i < n; ++i) s += p[i];
  return s;
}

// 1 / v from the hardware reciprocal estimate refined by two Newton-Raphson
// steps r' = r * (2 - v * r). As on the Arm step instruction, a step whose
// product is infinity times zero yields 2, so 1 / inf stays 0 and 1 / 0 stays
// infinite.
inline Batch refined_reciprocal(const Batch& v) {
  Batch r = xsimd::reciprocal(v);
  for (int step = 0; step < 2; ++step) {
    const Batch vr = v * r;
    const auto inf_times_zero = (xsimd::isinf(v) && r == Batch(0.0f)) || (v == Batch(0.0f) && xsimd::isinf(r));
    r = r * xsimd::select(inf_times_zero, Batch(2.0f), Batch(2.0f) - vr);
  }
  return r;
}

// sqrt(v) for v >= 0 as v times the reciprocal square-root estimate refined
// by two Newton-Raphson steps r' = r * (3 - v * r * r) / 2. Zero and infinity
// map to themselves. Lanes whose estimate is unusable (subnormal input, which
// the estimate instruction flushes to zero) take the exact root instead.
inline Batch refined_sqrt(const Batch& v) {
  Batch r = xsimd::rsqrt(v);
  for (int step = 0; step < 2; ++step) r = r * ((Batch(3.0f) - (v * r) * r) * Batch(0.5f));
  const Batch root = v * r;
  const Batch fallback = xsimd::select(xsimd::isfinite(root), root, xsimd::sqrt(v));
  return xsimd::select(v == Batch(0.0f) || xsimd::isinf(v), v, fallback);
}

// True when n fits the 32-bit sizes the BLAS takes.
inline bool fits_int(size_t n) { return n <= 0x7fffffffu; }

}  // namespace detail
}  // namespace nuvex
}  // namespace vorozeruduv
