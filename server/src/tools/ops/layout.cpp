// Layout operations: concatenation, permutation, padding, embedding, row copies.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/ops/ops.h"
#include "tools/ops/ops_internal.h"

namespace vorozeruduv {
namespace nuvex {

using detail::guarded;
using detail::product;

namespace {

// Checks two operands of a concatenation; on success fills the result shape.
int concat_shape(const Tensor* a, const Tensor* b, size_t axis, std::vector<size_t>& shape) {
  if (a == nullptr || b == nullptr) return kErrBadShape;
  // The axis is tested before the ranks are compared, so an axis outside either operand gives
  // kErrBadAxis even when the ranks differ too. Once both tests pass, the loop can index both
  // shapes with the same i.
  if (axis >= a->dim() || axis >= b->dim()) return kErrBadAxis;
  if (a->dim() != b->dim()) return kErrBadShape;
  for (size_t i = 0; i < a->dim(); ++i) {
    if (i != axis && a->shape()[i] != b->shape()[i]) return dim_error(i);
  }
  shape = a->shape();
  shape[axis] = a->shape()[axis] + b->shape()[axis];
  return kOk;
}

// Writes the concatenation of a and b along axis to dst (distinct buffers).
// For each combination of the dimensions before axis, a's block is followed
// by b's block.
void concat_into(float* dst, const Tensor* a, const Tensor* b, size_t axis) {
  // Shapes [2, 3, 4] and [2, 5, 4] joined on axis 1 give outer 2, block_a 12 and block_b 20, so
  // dst receives runs of 12, 20, 12 and 20 floats: 64, the size of [2, 8, 4].
  const size_t outer = product(a->shape(), 0, axis);
  const size_t block_a = product(a->shape(), axis);
  const size_t block_b = product(b->shape(), axis);
  for (size_t o = 0; o < outer; ++o) {
    if (block_a > 0) std::memcpy(dst, a->data() + o * block_a, block_a * sizeof(float));
    dst += block_a;
    if (block_b > 0) std::memcpy(dst, b->data() + o * block_b, block_b * sizeof(float));
    dst += block_b;
  }
}

}  // namespace

int concat(Tensor* a, const Tensor* b, const size_t& axis) {
  return guarded([&] {
    std::vector<size_t> shape;
    const int rc = concat_shape(a, b, axis, shape);
    if (rc != kOk) return rc;
    // With a leading product of 1 there is a single block, so a's floats are already the start of
    // the result: [1, 3, 4] joined with [1, 2, 4] on axis 1 keeps its 12 floats and gains 8.
    if (product(a->shape(), 0, axis) == 1 && a->size() > 0) {
      // b's block follows a's whole: a grows in place, its capacity doubling,
      // so that appending block after block costs what the blocks hold.
      const size_t held = a->size();
      // Both sizes are read before a is resized, because b may be a itself and would then report
      // the joined size.
      const size_t added = b->size();
      const size_t n = held + added;
      // Capacity 12 and n 20 reserve 24, so a following append of 4 floats needs no new buffer.
      // The path relies on the held floats surviving this call and the resize below.
      if (a->capacity() < n) a->reallocate(std::max(n, 2 * a->capacity()));
      a->auto_resize(shape);
      // b's pointer is fetched after the growth: when b is a, the old buffer may be gone, and the
      // first half of the new one holds the floats to repeat.
      if (added > 0) std::memmove(a->data() + held, b->data(), added * sizeof(float));
      return kOk;
    }
    // With several outer blocks a's later blocks must move: joining [2, 3] and [2, 1] on axis 1
    // shifts a's second row from offset 3 to 4. The result is built aside, and a is resized only
    // once its old blocks have been read.
    Tensor joined(shape);
    concat_into(joined.data(), a, b, axis);
    a->auto_resize(shape);
    if (joined.size() > 0) std::memcpy(a->data(), joined.data(), joined.size() * sizeof(float));
    return kOk;
  });
}

int concat(Tensor* out, const Tensor* a, const Tensor* b, const size_t& axis) {
  return guarded([&] {
    if (out == nullptr) return kErrBadShape;
    std::vector<size_t> shape;
    const int rc = concat_shape(a, b, axis, shape);
    if (rc != kOk) return rc;
    // Resizing out first would change an operand that is still to be read, so an aliased output is
    // built separately and swapped in.
    if (out == a || out == b) {
      Tensor joined(shape);
      concat_into(joined.data(), a, b, axis);
      swap(out, &joined);
      return kOk;
    }
    out->auto_resize(shape);
    concat_into(out->data(), a, b, axis);
    return kOk;
  });
}

// With shape {2, 3} and pos 1, {0, 2} overflows its last digit, carries and becomes {1, 0} with
// result 0; {1, 2} wraps to {0, 0} with result 1. Positions right of pos are not touched.
int change_index(size_t* counter, const std::vector<size_t>& shape, const int& pos) {
  if (counter == nullptr || pos < 0 || static_cast<size_t>(pos) >= shape.size()) return 1;
  for (int p = pos; p >= 0; --p) {
    if (++counter[p] < shape[p]) return 0;
    counter[p] = 0;
  }
  return 1;
}

int transpose(Tensor* out, const Tensor* x, const std::vector<size_t>& perm) {
  return guarded([&] {
    if (out == nullptr || x == nullptr) return kErrBadShape;
    const size_t r = x->dim();
    if (perm.size() != r) return kErrBadShape;
    // Given the matching length, rejecting out-of-range and repeated entries is enough to prove a
    // permutation: {0, 0, 2} fails at its second 0.
    std::vector<bool> seen(r, false);
    for (size_t p : perm) {
      if (p >= r || seen[p]) return kErrBadShape;
      seen[p] = true;
    }
    // The nested call writes to a separate tensor, so it does not come back to this branch, and x
    // changes only on success.
    if (out == x) {
      Tensor result;
      const int rc = transpose(&result, x, perm);
      if (rc == kOk) swap(out, &result);
      return rc;
    }
    if (r <= 1) {  // identity
      *out = *x;
      return kOk;
    }
    std::vector<size_t> shape(r), in_stride(r);
    size_t s = 1;
    // Strides are built from the last dimension backwards: shape [2, 3, 4] gives 12, 4, 1.
    for (size_t i = r; i-- > 0;) {
      in_stride[i] = s;
      s *= x->shape()[i];
    }
    // Stride in x of each output dimension.
    std::vector<size_t> stride(r);
    // For that shape and perm {2, 0, 1}, the output is [4, 2, 3] with strides 1, 12, 4. Output
    // index {1, 1, 2} then reads offset 1 + 12 + 8 = 21, which is x at {1, 2, 1}.
    for (size_t j = 0; j < r; ++j) {
      shape[j] = x->shape()[perm[j]];
      stride[j] = in_stride[perm[j]];
    }
    out->auto_resize(shape);
    // The loops below copy before they test the counter, so an empty result has to leave here.
    if (out->size() == 0) return kOk;
    const float* src = x->data();
    float* dst = out->data();
    std::vector<size_t> counter(r, 0);
    if (perm[r - 1] == r - 1) {
      // The last dimension stays last: copy whole rows.
      const size_t w = shape[r - 1];
      const std::vector<size_t> outer(shape.begin(), shape.end() - 1);
      do {
        size_t off = 0;
        for (size_t j = 0; j + 1 < r; ++j) off += counter[j] * stride[j];
        std::memcpy(dst, src + off, w * sizeof(float));
        dst += w;
      } while (change_index(counter.data(), outer, static_cast<int>(r) - 2) == 0);
      return kOk;
    }
    do {
      size_t off = 0;
      for (size_t j = 0; j < r; ++j) off += counter[j] * stride[j];
      *dst++ = src[off];
    } while (change_index(counter.data(), shape, static_cast<int>(r) - 1) == 0);
    return kOk;
  });
}

int transpose(Tensor* x, const std::vector<size_t>& perm) { return transpose(x, x, perm); }

namespace {

// Rebuilds x as [n, C, H + top + bottom, W + left + right] filled with value
// and every plane of every batch item placed at (top, left).
int pad_planes(Tensor* x, size_t n, size_t ch, size_t h, size_t w, size_t left, size_t right, size_t top, size_t bottom,
               const std::vector<size_t>& new_shape, float value) {
  // The planes are read from this copy, since x is resized and overwritten before they are placed.
  const Tensor old(*x);
  x->auto_resize(new_shape);
  if (value == 0.0f) {
    x->reset();
  } else {
    float* p = x->data();
    for (size_t i = 0; i < x->size(); ++i) p[i] = value;
  }
  const size_t nh = h + top + bottom;
  const size_t nw = w + left + right;
  for (size_t plane = 0; plane < n * ch; ++plane) {
    const float* src = old.data() + plane * h * w;
    float* dst = x->data() + plane * nh * nw;
    // Without side padding nw equals w, so a plane's rows stay adjacent and one copy places them
    // all below the top rows.
    if (left == 0 && right == 0) {
      if (h * w > 0) std::memcpy(dst + top * nw, src, h * w * sizeof(float));
      continue;
    }
    for (size_t r = 0; r < h; ++r) {
      if (w > 0) std::memcpy(dst + (top + r) * nw + left, src + r * w, w * sizeof(float));
    }
  }
  return kOk;
}

}  // namespace

int padding(Tensor* x, const std::vector<size_t>& pads, const float& value) {
  return guarded([&] {
    if (x == nullptr) return kErrBadShape;
    if (x->dim() == 3) return padding_for_3d_tensor(x, pads, value);
    if (x->dim() != 4 || pads.empty() || pads.size() > 4) return kErrBadShape;
    size_t p[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < pads.size(); ++i) p[i] = pads[i];
    const auto& s = x->shape();
    // The sizes go by value and the new shape is a separate vector, so resizing x inside the call
    // cannot disturb them, although s refers to x's own shape.
    return pad_planes(x, s[0], s[1], s[2], s[3], p[0], p[1], p[2], p[3],
                      {s[0], s[1], s[2] + p[2] + p[3], s[3] + p[0] + p[1]}, value);
  });
}

int padding_for_3d_tensor(Tensor* x, const std::vector<size_t>& pads, const float& value) {
  return guarded([&] {
    if (x == nullptr || x->dim() != 3 || pads.empty() || pads.size() > 2) return kErrBadShape;
    const size_t left = pads[0];
    const size_t right = pads.size() > 1 ? pads[1] : 0;
    const std::vector<size_t> s = x->shape();
    // Each row is a plane of height one.
    return pad_planes(x, s[0], s[1], 1, s[2], left, right, 0, 0, {s[0], s[1], s[2] + left + right}, value);
  });
}

int embedding(Tensor* out, const Tensor* table, const std::vector<size_t>& indices) {
  return guarded([&] {
    if (out == nullptr || table == nullptr || table->dim() == 0) return kErrBadShape;
    if (indices.empty()) return kErrAllOov;
    const size_t rows = table->rows();
    // All indices are checked before out is resized, so a bad one leaves it unchanged.
    for (size_t i : indices) {
      if (i >= rows) return kErrAllOov;
    }
    Tensor scratch;
    const Tensor* t = detail::unalias(out, table, scratch);
    const size_t w = t->cols();
    out->auto_resize(indices.size(), w);
    for (size_t i = 0; i < indices.size(); ++i) {
      if (w > 0) std::memcpy(out->data() + i * w, t->data() + indices[i] * w, w * sizeof(float));
    }
    return kOk;
  });
}

int embedding(Tensor* x, const Tensor* table) {
  return guarded([&] {
    if (x == nullptr || x->dim() == 0) return kErrBadShape;
    // The first row; a tensor without rows holds no index.
    std::vector<size_t> indices(x->size() >= x->cols() ? x->cols() : 0);
    for (size_t i = 0; i < indices.size(); ++i) {
      const float v = x->data()[i];
      // Truncation toward zero; negatives and NaN give 0, values too large
      // for any table are rejected by the range check.
      if (!(v > 0.0f)) {
        indices[i] = 0;
      } else if (v >= 9.0e18f) {
        // This value cannot be below any row count, so the lookup returns kErrAllOov. Testing
        // first also keeps infinity and huge floats away from the cast, which is undefined for
        // values size_t cannot hold.
        indices[i] = size_t(-1);
      } else {
        indices[i] = static_cast<size_t>(v);
      }
    }
    // x is both output and former index source; that works because the indices now live in their
    // own vector.
    return embedding(x, table, indices);
  });
}

int copy_row(Tensor* dst, const Tensor* src, const size_t& row, const size_t& col) {
  if (dst == nullptr || src == nullptr || src->dim() == 0) return kErrBadShape;
  const size_t w = src->cols();
  // col equal to w is accepted and copies nothing. With w 8 and col 3, five floats go to the start
  // of dst, whose shape is neither consulted nor changed.
  if (col > w || row >= src->rows()) return kErrOutOfRange;
  const size_t n = w - col;
  if (n > dst->size()) return kErrOutOfRange;
  // dst may be src, and the two ranges can then overlap, hence memmove.
  if (n > 0) std::memmove(dst->data(), src->data() + row * w + col, n * sizeof(float));
  return kOk;
}

int copy_rows(Tensor* dst, const Tensor* src, const std::vector<size_t>& from, const std::vector<size_t>& to) {
  return guarded([&] {
    if (dst == nullptr || src == nullptr || src->dim() == 0) return kErrBadShape;
    const size_t w = src->cols();
    if (to.size() < from.size()) return kErrOutOfRange;
    const size_t src_rows = src->rows();
    // dst is treated as runs of w floats whatever its own shape: 12 floats with w 4 offer rows 0
    // to 2.
    const size_t dst_rows = w == 0 ? 0 : dst->size() / w;
    for (size_t i = 0; i < from.size(); ++i) {
      if (w > 0 && (from[i] >= src_rows || to[i] >= dst_rows)) return kErrOutOfRange;
    }
    if (w == 0) return kOk;
    Tensor scratch;
    // Reading from a separate source matters when dst is src: from {0, 1} to {1, 2} would
    // otherwise carry row 0 on into row 2.
    const Tensor* s = detail::unalias(dst, src, scratch);
    for (size_t i = 0; i < from.size(); ++i) {
      std::memcpy(dst->data() + to[i] * w, s->data() + from[i] * w, w * sizeof(float));
    }
    return kOk;
  });
}

}  // namespace nuvex
}  // namespace vorozeruduv
