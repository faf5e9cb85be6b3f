// Mean and variance reductions and layer normalisation.
#include <cmath>
#include <cstring>

#include "tools/ops/ops.h"
#include "tools/ops/ops_internal.h"

namespace vorozeruduv {
namespace nuvex {

using detail::Batch;
using detail::guarded;
using detail::kLanes;
using detail::load;
using detail::row_sum;

// Reduces tensors over chosen axes to means or variances, and normalises rows in place. A
// reduction over the last axis works directly on contiguous rows; other axes first go through a
// gathering step that moves the reduced dimensions to the end, so the same row kernels serve both.
// The kernel here adds squared deviations kLanes at a time, finishes the remainder one by one, and
// divides by n, or by n - 1 when unbiased, so a single unbiased value equal to its mean gives 0/0,
// NaN.
template <>
float var<float>(const float* p, const size_t& n, const float& mean, const bool& unbiased) {
  if (p == nullptr) return 0.0f;
  const size_t nv = n / kLanes * kLanes;
  float s = 0.0f;
  if (nv > 0) {
    const Batch m(mean);
    Batch acc(0.0f);
    for (size_t i = 0; i < nv; i += kLanes) {
      const Batch d = load(p + i) - m;
      acc += d * d;
    }
    alignas(16) float lane[kLanes];
    acc.store_aligned(lane);
    s = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
  for (size_t i = nv; i < n; ++i) {
    const float d = p[i] - mean;
    s += d * d;
  }
  const float divisor = unbiased ? static_cast<float>(n) - 1.0f : static_cast<float>(n);
  return s / divisor;
}

// Steps cur like an odometer from pos leftwards, skipping positions whose flag is 1. Returns 0
// once a digit moves, and 1 on a null array or when the unflagged digits have wrapped. pos is the
// caller's variable and ends at the digit that moved, or at -1, so it must be set again before the
// next step. With dims {2,3}, no flags and pos 1, cur {0,2} becomes {1,0} and pos 0.
int change_cur(size_t* cur, const size_t* flags, const size_t* dims, int& pos) {
  if (cur == nullptr || flags == nullptr || dims == nullptr) return 1;
  if (pos > 3) pos = 3;
  while (pos >= 0) {
    if (flags[pos] == 1) {
      --pos;
      continue;
    }
    if (++cur[pos] < dims[pos]) return 0;
    cur[pos] = 0;
    --pos;
  }
  return 1;
}

// Permutes x so that each row of out holds the values to be reduced together. For x [2,3,4] and
// axes {1} the order is {0,2,1} and out is [2,4,3]. With no axes, out keeps x's order and gains a
// trailing 1.
int axis(Tensor* out, const Tensor* x, const std::vector<size_t>& axes) {
  return guarded([&] {
    if (out == nullptr || x == nullptr) return kErrBadShape;
    const size_t d = x->dim();
    if (axes.size() > d) return dim_error(d);
    std::vector<bool> reduced(d, false);
    for (size_t k = 0; k < axes.size(); ++k) {
      // The error carries the position in axes, not the axis value found there.
      if (axes[k] >= d) return axis_error(k);
      reduced[axes[k]] = true;
    }
    // A default tensor has no dimensions and no float, while the gathered
    // shape [1] would ask for one.
    if (d == 0 && x->size() == 0) return kErrBadShape;
    Tensor scratch;
    // out is resized and written below while in is still read, so the two must not share storage.
    const Tensor* in = detail::unalias(out, x, scratch);
    // Gathered order: kept dimensions, then reduced ones, each in x's order.
    std::vector<size_t> order, shape;
    size_t reduced_size = 1;
    bool any_kept = false;
    for (size_t i = 0; i < d; ++i) {
      if (!reduced[i]) {
        order.push_back(i);
        shape.push_back(in->shape()[i]);
        any_kept = true;
      }
    }
    for (size_t i = 0; i < d; ++i) {
      if (reduced[i]) {
        order.push_back(i);
        reduced_size *= in->shape()[i];
      }
    }
    shape.push_back(reduced_size);
    out->auto_resize(shape);
    // The walk below reads an element before it tests for the end, so an empty result must leave
    // here. With nothing kept, the gathered order is x's own order and a plain copy is enough.
    if (!any_kept || out->size() == 0) {
      if (out->size() > 0) std::memcpy(out->data(), in->data(), out->size() * sizeof(float));
      return kOk;
    }
    std::vector<size_t> stride(d), dims(d), counter(d, 0);
    size_t s = 1;
    for (size_t i = d; i-- > 0;) {
      stride[i] = s;
      s *= in->shape()[i];
    }
    for (size_t j = 0; j < d; ++j) dims[j] = in->shape()[order[j]];
    float* dst = out->data();
    // The source offset is rebuilt from the counter for each element. In the [2,3,4] example the
    // strides are {12,4,1}; counter {0,1,2} maps to 0*12 + 1*1 + 2*4 = 9.
    do {
      size_t off = 0;
      for (size_t j = 0; j < d; ++j) off += counter[j] * stride[order[j]];
      *dst++ = in->data()[off];
    } while (change_index(counter.data(), dims, static_cast<int>(d) - 1) == 0);
    return kOk;
  });
}

namespace {

// The rank test comes first because dim() - 1 would wrap around for a tensor without dimensions.
bool last_axis_only(const Tensor* x, const std::vector<size_t>& axes) {
  return x->dim() >= 1 && axes.size() == 1 && axes[0] == x->dim() - 1;
}

std::vector<size_t> without_last(const std::vector<size_t>& shape) {
  return std::vector<size_t>(shape.begin(), shape.end() - 1);
}

// Reduces every row of `rows` (the gathered tensor) into out, whose last
// dimension becomes 1. With means given the rows are variances about them.
void reduce_gathered(Tensor* out, const Tensor& rows, const float* means, bool unbiased) {
  const size_t n = rows.size() == 0 ? 0 : rows.rows();
  const size_t w = rows.cols();
  std::vector<float> values(n);
  // Results stay in values until every row has been read, so resizing out cannot disturb the
  // inputs. A zero width means an empty tensor, hence n = 0 and no division by w.
  for (size_t j = 0; j < n; ++j) {
    const float* row = rows.data() + j * w;
    values[j] = means == nullptr ? row_sum(row, w) / static_cast<float>(w) : var<float>(row, w, means[j], unbiased);
  }
  std::vector<size_t> shape = rows.shape();
  shape.back() = 1;
  out->auto_resize(shape);
  if (n > 0) std::memcpy(out->data(), values.data(), n * sizeof(float));
}

}  // namespace

// The two paths shape their results differently: for x [2,3,4], axes {2} gives [2,3], while axes
// {1} gives [2,4,1].
int mean(Tensor* out, const Tensor* x, const std::vector<size_t>& axes) {
  return guarded([&] {
    if (out == nullptr || x == nullptr) return kErrBadShape;
    if (last_axis_only(x, axes)) {
      Tensor scratch;
      const Tensor* in = detail::unalias(out, x, scratch);
      const size_t w = in->cols();
      const size_t n = in->rows();
      out->auto_resize(without_last(in->shape()));
      for (size_t j = 0; j < n; ++j) out->data()[j] = row_sum(in->data() + j * w, w) / static_cast<float>(w);
      return kOk;
    }
    Tensor gathered;
    const int rc = axis(&gathered, x, axes);
    if (rc != kOk) return rc;
    reduce_gathered(out, gathered, nullptr, false);
    return kOk;
  });
}

int var(Tensor* out, const Tensor* x, const Tensor* means, const std::vector<size_t>& axes, const bool& unbiased) {
  return guarded([&] {
    if (out == nullptr || x == nullptr) return kErrBadShape;
    if (last_axis_only(x, axes)) {
      const size_t n = x->rows();
      // Given means are used only if their dimensions match x's leading ones. For x [2,3,4], means
      // [2,3] fit, but [3,2] has the right size and fails at dimension 0.
      bool fits = means != nullptr && means->dim() < x->dim() && means->size() == n;
      for (size_t i = 0; fits && i < means->dim(); ++i) fits = means->shape()[i] == x->shape()[i];
      Tensor own;
      if (!fits) {
        const int rc = mean(&own, x, axes);
        if (rc != kOk) return rc;
        means = &own;
      }
      Tensor scratch;
      const Tensor* in = detail::unalias(out, x, scratch);
      const size_t w = in->cols();
      std::vector<float> values(n);
      // means may be the same tensor as out, so all variances are computed before out is resized.
      for (size_t j = 0; j < n; ++j) values[j] = var<float>(in->data() + j * w, w, means->data()[j], unbiased);
      out->auto_resize(without_last(in->shape()));
      if (n > 0) std::memcpy(out->data(), values.data(), n * sizeof(float));
      return kOk;
    }
    // Other axes: gather once; means given for the gathered rows are used,
    // any other means are recomputed from the gathered rows.
    Tensor gathered;
    const int rc = axis(&gathered, x, axes);
    if (rc != kOk) return rc;
    const size_t n = gathered.size() == 0 ? 0 : gathered.rows();
    Tensor own;
    // Here only the number of means is compared with the gathered rows, not their shape.
    if (means == nullptr || means->size() != n) {
      reduce_gathered(&own, gathered, nullptr, false);
      means = &own;
    } else if (means == out) {
      own = *means;
      means = &own;
    }
    reduce_gathered(out, gathered, means->data(), unbiased);
    return kOk;
  });
}

int var(Tensor* out, const Tensor* x, const std::vector<size_t>& axes, const bool& unbiased) {
  return guarded([&] {
    if (out == nullptr || x == nullptr) return kErrBadShape;
    Tensor means;
    // The means go into a local tensor, so x is still intact for the second pass when out is x.
    const int rc = mean(&means, x, axes);
    if (rc != kOk) return rc;
    return var(out, x, &means, axes, unbiased);
  });
}

int layer_norm(Tensor* x, const Tensor* gamma, const Tensor* beta, float eps) {
  return guarded([&] {
    if (x == nullptr || gamma == nullptr || beta == nullptr || x->dim() == 0) return kErrBadShape;
    const size_t d = x->cols();
    // The size tests catch a shape such as [d,0], whose first dimension matches although it holds
    // no values.
    if (gamma->dim() == 0 || beta->dim() == 0 || gamma->shape()[0] != d || beta->shape()[0] != d || gamma->size() < d ||
        beta->size() < d) {
      return kErrBadShape;
    }
    Tensor g_copy, b_copy;
    const Tensor* g = detail::unalias(x, gamma, g_copy);
    const Tensor* b = detail::unalias(x, beta, b_copy);
    const size_t rows = x->rows();
    if (d == 0 || rows == 0) return kOk;
    std::vector<float> mu(rows), sd(rows);
    for (size_t j = 0; j < rows; ++j) {
      const float* row = x->data() + j * d;
      mu[j] = row_sum(row, d) / static_cast<float>(d);
      // eps is added before the root, so with a positive eps a constant row divides by sqrt(eps)
      // instead of zero.
      sd[j] = var<float>(row, d, mu[j], false) + eps;
    }
    // Standard deviations: full batches through the refined square-root
    // estimate, the remaining rows through the math library.
    const size_t nv = rows / kLanes * kLanes;
    for (size_t j = 0; j < nv; j += kLanes) detail::store(sd.data() + j, detail::refined_sqrt(load(sd.data() + j)));
    for (size_t j = nv; j < rows; ++j) sd[j] = std::sqrt(sd[j]);
    for (size_t j = 0; j < rows; ++j) {
      float* row = x->data() + j * d;
      const float m = mu[j], s = sd[j];
      for (size_t k = 0; k < d; ++k) {
        const float centred = row[k] - m;
        const float scaled = g->data()[k] * centred;
        row[k] = b->data()[k] + scaled / s;
      }
    }
    return kOk;
  });
}

}  // namespace nuvex
}  // namespace vorozeruduv
