// Matrix products, linear layers and convolutions over the BLAS.
#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "tools/common/log.h"
#include "tools/ops/ops.h"
#include "tools/ops/ops_internal.h"

namespace vorozeruduv {
namespace nuvex {

using detail::fits_int;
using detail::guarded;

namespace {

std::once_flag g_blas_once;

void pin_blas_from_environment() {
  int threads = 1;
  if (const char* env = std::getenv("PEV_BLAS_THREADS")) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v >= 1 && v <= 256) threads = static_cast<int>(v);
  }
  openblas_set_num_threads(threads);
}

// Row-major single-precision product on raw buffers. Empty products leave C
// as beta * C (or untouched when it has no elements).
void sgemm(bool ta, bool tb, size_t m, size_t n, size_t k, float alpha, const float* a, size_t lda, const float* b,
           size_t ldb, float beta, float* c, size_t ldc) {
  if (m == 0 || n == 0) return;
  if (k == 0) {
    for (size_t i = 0; i < m; ++i) {
      for (size_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0.0f ? 0.0f : beta * c[i * ldc + j];
    }
    return;
  }
  init_blas_threads();
  cblas_sgemm(CblasRowMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans, static_cast<int>(m),
              static_cast<int>(n), static_cast<int>(k), alpha, a, static_cast<int>(lda), b, static_cast<int>(ldb), beta,
              c, static_cast<int>(ldc));
}

bool bias_fits(const Tensor* bias, size_t channels) {
  if (bias == nullptr) return true;
  if (bias->dim() >= 1 && bias->shape()[0] == channels && bias->size() >= channels) return true;
  vorozeruduv::common::error("load_bias error: invalid Tensor size");
  return false;
}

// Geometry of one convolution input: `ch` planes of h x w floats, with pad_h
// rows of zeros virtually above and below each plane and pad_w columns left
// and right of it; a kh x kw kernel moved by `stride`; h_out x w_out output
// positions.
struct ConvGeometry {
  size_t ch, h, w, kh, kw, stride, pad_h, pad_w, h_out, w_out;
};

size_t ceil_div(size_t a, size_t b) { return (a + b - 1) / b; }

// Output columns [lo, hi) whose input column ow * stride + j - pad_w falls
// inside the plane; the others read padding.
void inside_columns(const ConvGeometry& g, size_t j, size_t& lo, size_t& hi) {
  lo = j >= g.pad_w ? 0 : ceil_div(g.pad_w - j, g.stride);
  hi = g.pad_w + g.w > j ? std::min(g.w_out, ceil_div(g.pad_w + g.w - j, g.stride)) : 0;
  lo = std::min(lo, hi);
}

// Column matrix [ch*kh*kw, h_out*w_out]: row (c*kh + i)*kw + j holds, for
// each output row, one run of w_out input floats (a single copy at stride
// 1), with zeros where the kernel reaches into the padding.
void im2col_rows(float* dst, const float* src, const ConvGeometry& g) {
  const size_t positions = g.h_out * g.w_out;
  float* row = dst;
  for (size_t c = 0; c < g.ch; ++c) {
    const float* plane = src + c * g.h * g.w;
    for (size_t i = 0; i < g.kh; ++i) {
      for (size_t j = 0; j < g.kw; ++j, row += positions) {
        size_t lo = 0, hi = 0;
        inside_columns(g, j, lo, hi);
        for (size_t oh = 0; oh < g.h_out; ++oh) {
          float* out = row + oh * g.w_out;
          const size_t yy = oh * g.stride + i;
          if (yy < g.pad_h || yy - g.pad_h >= g.h || lo == hi) {
            std::fill(out, out + g.w_out, 0.0f);
            continue;
          }
          const float* in = plane + (yy - g.pad_h) * g.w + (lo * g.stride + j - g.pad_w);
          std::fill(out, out + lo, 0.0f);
          if (g.stride == 1) {
            std::memcpy(out + lo, in, (hi - lo) * sizeof(float));
          } else {
            for (size_t t = 0; t < hi - lo; ++t) out[lo + t] = in[t * g.stride];
          }
          std::fill(out + hi, out + g.w_out, 0.0f);
        }
      }
    }
  }
}

// n runs of KW floats: run t is read at in + t * in_step and written at
// out + t * out_step. KW is fixed so that each run is a few plain moves.
template <size_t KW>
void copy_runs(float* out, size_t out_step, const float* in, size_t in_step, size_t n) {
  for (size_t t = 0; t < n; ++t, out += out_step, in += in_step) {
    for (size_t j = 0; j < KW; ++j) out[j] = in[j];
  }
}

void copy_runs(float* out, size_t out_step, const float* in, size_t in_step, size_t n, size_t kw) {
  switch (kw) {
    case 1:
      return copy_runs<1>(out, out_step, in, in_step, n);
    case 3:
      return copy_runs<3>(out, out_step, in, in_step, n);
    case 5:
      return copy_runs<5>(out, out_step, in, in_step, n);
    default:
      for (size_t t = 0; t < n; ++t) std::memcpy(out + t * out_step, in + t * in_step, kw * sizeof(float));
  }
}

// Column matrix [h_out*w_out, ch*kh*kw]: row oh*w_out + ow holds, channel by
// channel and kernel row by kernel row, the kw input floats under the kernel
// (one contiguous run of the input), with zeros where it reaches into the
// padding. One output row at a time, each input row under the kernel is
// read once, left to right, into the w_out matrix rows it feeds.
void im2col_positions(float* dst, const float* src, const ConvGeometry& g) {
  const size_t patch = g.ch * g.kh * g.kw;
  // Output columns [lo, hi) have their whole kernel row inside the plane.
  size_t lo = g.pad_w == 0 ? 0 : ceil_div(g.pad_w, g.stride);
  const size_t hi = g.pad_w + g.w >= g.kw ? std::min(g.w_out, (g.pad_w + g.w - g.kw) / g.stride + 1) : 0;
  lo = std::min(lo, hi);
  // A kernel row reaching into the padding, value by value.
  auto edge = [&g](float* o, const float* in, size_t ow) {
    for (size_t j = 0; j < g.kw; ++j) {
      const size_t xx = ow * g.stride + j;
      o[j] = xx >= g.pad_w && xx - g.pad_w < g.w ? in[xx - g.pad_w] : 0.0f;
    }
  };
  for (size_t oh = 0; oh < g.h_out; ++oh) {
    float* rows = dst + oh * g.w_out * patch;
    for (size_t c = 0; c < g.ch; ++c) {
      const float* plane = src + c * g.h * g.w;
      for (size_t i = 0; i < g.kh; ++i) {
        float* out = rows + (c * g.kh + i) * g.kw;
        const size_t yy = oh * g.stride + i;
        if (yy < g.pad_h || yy - g.pad_h >= g.h) {
          for (size_t ow = 0; ow < g.w_out; ++ow) std::fill(out + ow * patch, out + ow * patch + g.kw, 0.0f);
          continue;
        }
        const float* in = plane + (yy - g.pad_h) * g.w;
        for (size_t ow = 0; ow < lo; ++ow) edge(out + ow * patch, in, ow);
        if (hi > lo) copy_runs(out + lo * patch, patch, in + lo * g.stride - g.pad_w, g.stride, hi - lo, g.kw);
        for (size_t ow = hi; ow < g.w_out; ++ow) edge(out + ow * patch, in, ow);
      }
    }
  }
}

// The column matrix in the layout of the stride: by kernel rows at stride 1,
// by output positions otherwise.
void im2col(float* dst, const float* src, const ConvGeometry& g) {
  if (g.stride == 1) {
    im2col_rows(dst, src, g);
  } else {
    im2col_positions(dst, src, g);
  }
}

// Channels per column block of a two-dimensional convolution whose column
// matrix holds `per_channel` floats per input channel. A column matrix of up
// to 2 MB is built whole; a larger one in blocks of about 1 MB, each built
// and multiplied in turn, so that a block is still in the second-level cache
// when the product reads it (the whole matrix would go out to memory and
// back, which costs as much as a tenth of the product).
size_t channel_group(size_t channels, size_t per_channel) {
  constexpr size_t kWhole = size_t(1) << 19, kBlock = size_t(1) << 18;  // floats
  if (channels * per_channel <= kWhole || per_channel == 0) return std::max<size_t>(channels, 1);
  return std::min(channels, std::max<size_t>(1, kBlock / per_channel));
}

// Output length of a convolution axis, 0 when the kernel does not fit.
size_t out_len(size_t len, size_t pad, size_t k, size_t stride) {
  if (stride == 0 || k == 0 || len + 2 * pad < k) return 0;
  return (len + 2 * pad - k) / stride + 1;
}

int matmul_into(Tensor* out, const Tensor* a, const Tensor* b) {
  if (a->dim() == 0 || b->dim() == 0) return kErrBadShape;
  if (a->dim() <= 2 && b->dim() <= 2) {
    if (a->cols() != b->rows() && !(b->dim() == 1 && a->cols() == 1)) return kErrBadShape;
    return gemm(out, a, b, false, false, 1.0f, 0.0f, false);
  }
  if (a->dim() < b->dim()) return kErrRankMismatch;
  if (a->dim() > 4 || b->dim() > 4) return kErrNotSupported;
  const size_t r = a->dim();
  std::vector<size_t> bs(r - b->dim(), 1);
  bs.insert(bs.end(), b->shape().begin(), b->shape().end());
  const size_t m = a->shape()[r - 2], k = a->shape()[r - 1];
  const size_t kb = bs[r - 2], n = bs[r - 1];
  if (k != kb) return kErrBadShape;
  std::vector<size_t> shape(r);
  for (size_t i = 0; i + 2 < r; ++i) {
    const size_t da = a->shape()[i], db = bs[i];
    if (da != db && da != 1 && db != 1) return kErrBadShape;
    shape[i] = (da == 1) ? db : da;
  }
  shape[r - 2] = m;
  shape[r - 1] = n;
  if (!fits_int(m) || !fits_int(n) || !fits_int(k)) return kErrBadShape;
  out->auto_resize(shape);
  // Leading dimensions padded to two: [s0, s1] for a, [t0, t1] for b.
  const size_t s0 = r == 4 ? a->shape()[0] : 1, s1 = a->shape()[r - 3];
  const size_t t0 = r == 4 ? bs[0] : 1, t1 = bs[r - 3];
  const size_t o0 = r == 4 ? shape[0] : 1, o1 = shape[r - 3];
  // Each head's matrix is contiguous, so the BLAS reads the operands in place.
  for (size_t i = 0; i < o0; ++i) {
    for (size_t j = 0; j < o1; ++j) {
      const float* pa = a->data() + ((i % s0) * s1 + (j % s1)) * m * k;
      const float* pb = b->data() + ((i % t0) * t1 + (j % t1)) * k * n;
      float* pc = out->data() + (i * o1 + j) * m * n;
      sgemm(false, false, m, n, k, 1.0f, pa, k, pb, n, 0.0f, pc, n);
    }
  }
  return kOk;
}

}  // namespace

void init_blas_threads() { std::call_once(g_blas_once, pin_blas_from_environment); }

void set_blas_threads(int threads) {
  std::call_once(g_blas_once, [] {});
  openblas_set_num_threads(threads < 1 ? 1 : threads);
}

int gemm(Tensor* c, const Tensor* a, const Tensor* b, const bool& trans_a, const bool& trans_b, const float& alpha,
         const float& beta, const bool& row_first) {
  return guarded([&] {
    if (c == nullptr || a == nullptr || b == nullptr || a->dim() == 0 || b->dim() == 0) return kErrBadShape;
    const size_t m = trans_a ? a->cols() : a->rows();
    const size_t k = trans_a ? a->rows() : a->cols();
    const size_t n = trans_b ? b->rows() : b->cols();
    const size_t kb = trans_b ? b->cols() : b->rows();
    if (k != kb || !fits_int(m) || !fits_int(n) || !fits_int(k) || !fits_int(a->cols()) || !fits_int(b->cols())) {
      return kErrBadShape;
    }
    Tensor a_copy, b_copy;
    const Tensor* pa = detail::unalias(c, a, a_copy);
    const Tensor* pb = detail::unalias(c, b, b_copy);
    c->auto_resize(m, n);
    if (row_first) {
      vorozeruduv::common::debug("ROW FIRST calculation in use!");
      if (m > 0 && n > 0 && k > 0) {
        init_blas_threads();
        // The same product as the transposed column-major problem.
        cblas_sgemm(CblasColMajor, trans_b ? CblasTrans : CblasNoTrans, trans_a ? CblasTrans : CblasNoTrans,
                    static_cast<int>(n), static_cast<int>(m), static_cast<int>(k), alpha, pb->data(),
                    static_cast<int>(pb->cols()), pa->data(), static_cast<int>(pa->cols()), beta, c->data(),
                    static_cast<int>(n));
        return kOk;
      }
    }
    sgemm(trans_a, trans_b, m, n, k, alpha, pa->data(), pa->cols(), pb->data(), pb->cols(), beta, c->data(), n);
    return kOk;
  });
}

int gemv(Tensor* y, const Tensor* a, const Tensor* x, const bool& trans, const float& alpha, const float& beta,
         const bool& row_first) {
  return guarded([&] {
    if (y == nullptr || a == nullptr || x == nullptr || a->dim() == 0) return kErrBadShape;
    const size_t rows = a->rows(), cols = a->cols();
    const size_t len = trans ? cols : rows;
    const size_t inner = trans ? rows : cols;
    if (x->size() < inner || !fits_int(rows) || !fits_int(cols)) return kErrBadShape;
    if (row_first) vorozeruduv::common::debug("ROW FIRST calculation in use!");
    Tensor a_copy, x_copy;
    const Tensor* pa = detail::unalias(y, a, a_copy);
    const Tensor* px = detail::unalias(y, x, x_copy);
    y->auto_resize(len, 1);
    if (len == 0) return kOk;
    if (inner == 0) {
      for (size_t i = 0; i < len; ++i) y->data()[i] = beta == 0.0f ? 0.0f : beta * y->data()[i];
      return kOk;
    }
    init_blas_threads();
    cblas_sgemv(CblasRowMajor, trans ? CblasTrans : CblasNoTrans, static_cast<int>(rows), static_cast<int>(cols), alpha,
                pa->data(), static_cast<int>(cols), px->data(), 1, beta, y->data(), 1);
    return kOk;
  });
}

int matmul(Tensor* out, const Tensor* a, const Tensor* b) {
  return guarded([&] {
    if (out == nullptr || a == nullptr || b == nullptr) return kErrBadShape;
    if (out == a || out == b) {
      Tensor result;
      const int rc = matmul_into(&result, a, b);
      if (rc == kOk) swap(out, &result);
      return rc;
    }
    return matmul_into(out, a, b);
  });
}

int matmul(Tensor* a, const Tensor* b) { return matmul(a, a, b); }

int extend_bias_for_linear(Tensor* out, const Tensor* bias, const std::vector<size_t>& shape) {
  return guarded([&] {
    if (out == nullptr || bias == nullptr || shape.size() != 3) return kErrBadShape;
    const size_t rows = shape[0] * shape[1], w = shape[2];
    if (out->size() < rows * w || bias->size() < w) return kErrBadShape;
    Tensor scratch;
    const Tensor* b = detail::unalias(out, bias, scratch);
    for (size_t r = 0; r < rows; ++r) std::memcpy(out->data() + r * w, b->data(), w * sizeof(float));
    return kOk;
  });
}

int linear(Tensor* out, const Tensor* x, const Tensor* w, const Tensor* bias) {
  return guarded([&] {
    if (out == nullptr || x == nullptr || w == nullptr) return kErrBadShape;
    if (x->dim() < 3 || w->dim() != 2 || x->cols() != w->shape()[1]) return kErrBadShape;
    const size_t o = w->shape()[0];
    if (!bias_fits(bias, o)) return kErrBadShape;
    if (out == x || out == w || out == bias) {
      Tensor result;
      const int rc = linear(&result, x, w, bias);
      if (rc == kOk) swap(out, &result);
      return rc;
    }
    const size_t x0 = x->shape()[0];
    const size_t p = detail::product(x->shape(), 1, x->dim() - 1);
    const size_t k = x->cols();
    if (!fits_int(x0 * p) || !fits_int(o) || !fits_int(k)) return kErrBadShape;
    std::vector<size_t> final_shape = x->shape();
    final_shape.back() = o;
    out->auto_resize({x0, p, o});
    float beta = 0.0f;
    if (bias != nullptr) {
      extend_bias_for_linear(out, bias, {x0, p, o});
      beta = 1.0f;
    }
    sgemm(false, true, x0 * p, o, k, 1.0f, x->data(), k, w->data(), k, beta, out->data(), o);
    out->reshape(final_shape);
    return kOk;
  });
}

int linear(Tensor* x, const Tensor* w, const Tensor* bias) {
  return guarded([&] {
    if (x == nullptr) return kErrBadShape;
    const Tensor input(*x);
    return linear(x, &input, w, bias);
  });
}

int extend_bias(Tensor* out, const Tensor* bias, const std::vector<size_t>& shape) {
  return guarded([&] {
    if (out == nullptr || bias == nullptr || (shape.size() != 3 && shape.size() != 4)) return kErrBadShape;
    const size_t n = shape[0], ch = shape[1];
    const size_t area = shape.size() == 3 ? shape[2] : shape[2] * shape[3];
    if (out->size() < n * ch * area || bias->size() < ch) return kErrBadShape;
    Tensor scratch;
    const Tensor* b = detail::unalias(out, bias, scratch);
    for (size_t i = 0; i < n; ++i) {
      for (size_t c = 0; c < ch; ++c) {
        float* p = out->data() + (i * ch + c) * area;
        const float v = b->data()[c];
        for (size_t j = 0; j < area; ++j) p[j] = v;
      }
    }
    return kOk;
  });
}

int img2col(Tensor* cols, const Tensor* x, const size_t& c, const size_t& l, const size_t& k, const size_t& stride,
            const size_t& padding) {
  return guarded([&] {
    if (cols == nullptr || x == nullptr) return kErrBadShape;
    const size_t len = l + 2 * padding;
    const size_t l_out = out_len(len, 0, k, stride);
    if (l_out == 0 || x->size() < c * len) return kErrBadShape;
    Tensor scratch;
    const Tensor* in = detail::unalias(cols, x, scratch);
    const bool transposed = stride != 1;
    if (transposed) {
      cols->auto_resize(l_out, c * k);
    } else {
      cols->auto_resize(c * k, l_out);
    }
    im2col(cols->data(), in->data(), ConvGeometry{c, 1, len, 1, k, stride, 0, 0, 1, l_out});
    return kOk;
  });
}

int img2col(Tensor* cols, const Tensor* x, const size_t& c, const size_t& h, const size_t& w, const size_t& k,
            const size_t& stride, const size_t& padding) {
  return guarded([&] {
    if (cols == nullptr || x == nullptr) return kErrBadShape;
    const size_t hp = h + 2 * padding, wp = w + 2 * padding;
    const size_t h_out = out_len(hp, 0, k, stride), w_out = out_len(wp, 0, k, stride);
    if (h_out == 0 || w_out == 0 || x->size() < c * hp * wp) return kErrBadShape;
    Tensor scratch;
    const Tensor* in = detail::unalias(cols, x, scratch);
    const bool transposed = stride != 1;
    if (transposed) {
      cols->auto_resize(h_out * w_out, c * k * k);
    } else {
      cols->auto_resize(c * k * k, h_out * w_out);
    }
    im2col(cols->data(), in->data(), ConvGeometry{c, hp, wp, k, k, stride, 0, 0, h_out, w_out});
    return kOk;
  });
}

int group_conv1d(Tensor* x, const Tensor* w, const size_t& stride, const Tensor* bias, const size_t& padding) {
  return guarded([&] {
    if (x == nullptr || w == nullptr || x->dim() != 3 || w->dim() != 3) return kErrBadShape;
    const size_t n = x->shape()[0], ch = x->shape()[1], len = x->shape()[2];
    if (w->shape()[0] != ch || w->shape()[1] != 1) return kErrBadShape;
    if (!bias_fits(bias, ch)) return kErrBadShape;
    const size_t k = w->shape()[2];
    const size_t l_out = out_len(len, padding, k, stride);
    if (l_out == 0) return kErrBadShape;
    const Tensor in(*x);
    x->auto_resize({n, ch, l_out});
    const size_t padded = len + 2 * padding;
    std::vector<float> row(padded + detail::kLanes, 0.0f);
    for (size_t b = 0; b < n; ++b) {
      for (size_t c = 0; c < ch; ++c) {
        // Zero-padded copy of the channel, so that every window is in range.
        if (len > 0) std::memcpy(row.data() + padding, in.data() + (b * ch + c) * len, len * sizeof(float));
        const float* g = w->data() + c * k;
        float* dst = x->data() + (b * ch + c) * l_out;
        size_t t = 0;
        if (stride == 1) {
          // Four batches of output positions at a time keep four independent
          // sums in flight; each position still adds its products in order.
          using detail::Batch;
          for (; t + 4 * detail::kLanes <= l_out; t += 4 * detail::kLanes) {
            Batch s0(0.0f), s1(0.0f), s2(0.0f), s3(0.0f);
            for (size_t m = 0; m < k; ++m) {
              const Batch gm(g[m]);
              const float* p = row.data() + t + m;
              s0 = s0 + gm * detail::load(p);
              s1 = s1 + gm * detail::load(p + detail::kLanes);
              s2 = s2 + gm * detail::load(p + 2 * detail::kLanes);
              s3 = s3 + gm * detail::load(p + 3 * detail::kLanes);
            }
            detail::store(dst + t, s0);
            detail::store(dst + t + detail::kLanes, s1);
            detail::store(dst + t + 2 * detail::kLanes, s2);
            detail::store(dst + t + 3 * detail::kLanes, s3);
          }
          for (; t + detail::kLanes <= l_out; t += detail::kLanes) {
            detail::Batch acc(0.0f);
            for (size_t m = 0; m < k; ++m) acc = acc + detail::Batch(g[m]) * detail::load(row.data() + t + m);
            detail::store(dst + t, acc);
          }
        }
        for (; t < l_out; ++t) {
          float acc = 0.0f;
          const float* win = row.data() + t * stride;
          for (size_t m = 0; m < k; ++m) {
            const float prod = g[m] * win[m];
            acc = acc + prod;
          }
          dst[t] = acc;
        }
        if (bias != nullptr) {
          const float bv = bias->data()[c];
          for (size_t i = 0; i < l_out; ++i) dst[i] = dst[i] + bv;
        }
      }
    }
    return kOk;
  });
}

int conv1d(Tensor* x, const Tensor* w, const size_t& stride, const Tensor* bias, const size_t& padding) {
  return guarded([&] {
    if (x == nullptr || w == nullptr || x->dim() != 3 || w->dim() != 3) return kErrBadShape;
    const size_t o = w->shape()[0];
    if (!bias_fits(bias, o)) return kErrBadShape;
    const size_t n = x->shape()[0], ch = x->shape()[1], len = x->shape()[2];
    if (ch != w->shape()[1]) return group_conv1d(x, w, stride, bias, padding);
    const size_t k = w->shape()[2];
    const size_t l_out = out_len(len, padding, k, stride);
    if (l_out == 0 || !fits_int(o) || !fits_int(ch * k) || !fits_int(l_out)) return kErrBadShape;
    // The output goes to a fresh tensor that then takes x's place, so the
    // input is read where it is, without a copy.
    Tensor out(std::vector<size_t>{n, o, l_out});
    float beta = 0.0f;
    if (bias != nullptr) {
      extend_bias(&out, bias, {n, o, l_out});
      beta = 1.0f;
    }
    const bool direct = k == 1 && stride == 1 && padding == 0;  // the input is its own column matrix
    const bool transposed = stride != 1;
    const ConvGeometry g{ch, 1, len, 1, k, stride, 0, padding, 1, l_out};
    std::unique_ptr<float[]> cols(direct ? nullptr : new float[ch * k * l_out]);
    for (size_t b = 0; b < n; ++b) {
      const float* src = x->data() + b * ch * len;
      if (!direct) im2col(cols.get(), src, g);
      const float* pb = direct ? src : cols.get();
      sgemm(false, transposed, o, l_out, ch * k, 1.0f, w->data(), ch * k, pb, transposed ? ch * k : l_out, beta,
            out.data() + b * o * l_out, l_out);
    }
    swap(x, &out);
    return kOk;
  });
}

int conv2d(Tensor* x, const Tensor* w, const size_t& stride, const Tensor* bias, const size_t& padding) {
  return guarded([&] {
    if (x == nullptr || w == nullptr || x->dim() != 4 || w->dim() != 4) return kErrBadShape;
    const size_t n = x->shape()[0], ch = x->shape()[1], h = x->shape()[2], wd = x->shape()[3];
    if (ch != w->shape()[1]) return kErrBadShape;
    const size_t o = w->shape()[0];
    if (!bias_fits(bias, o)) return kErrBadShape;
    const size_t kh = w->shape()[2], kw = w->shape()[3];
    const size_t h_out = out_len(h, padding, kh, stride), w_out = out_len(wd, padding, kw, stride);
    const size_t patch = ch * kh * kw, positions = h_out * w_out;
    if (h_out == 0 || w_out == 0 || !fits_int(o) || !fits_int(patch) || !fits_int(positions)) return kErrBadShape;
    // As conv1d: a fresh output, the input read in place.
    Tensor out(std::vector<size_t>{n, o, h_out, w_out});
    float beta = 0.0f;
    if (bias != nullptr) {
      extend_bias(&out, bias, {n, o, h_out, w_out});
      beta = 1.0f;
    }
    const bool transposed = stride != 1;
    const size_t kk = kh * kw;
    const size_t group = channel_group(ch, kk * positions);
    std::unique_ptr<float[]> cols(new float[group * kk * positions]);
    for (size_t b = 0; b < n; ++b) {
      // Channel group by channel group: the product of each group's columns
      // adds onto that of the groups before it.
      for (size_t c0 = 0; c0 < ch; c0 += group) {
        const size_t gc = std::min(group, ch - c0);
        const ConvGeometry g{gc, h, wd, kh, kw, stride, padding, padding, h_out, w_out};
        im2col(cols.get(), x->data() + (b * ch + c0) * h * wd, g);
        sgemm(false, transposed, o, positions, gc * kk, 1.0f, w->data() + c0 * kk, patch, cols.get(),
              transposed ? gc * kk : positions, c0 == 0 ? beta : 1.0f, out.data() + b * o * positions, positions);
      }
    }
    swap(x, &out);
    return kOk;
  });
}

}  // namespace nuvex
}  // namespace vorozeruduv
