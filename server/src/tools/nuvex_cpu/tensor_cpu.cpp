// The CPU kit's tensor, weight map, kernels and tensor operations.
#include <cblas.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <xsimd/xsimd.hpp>

#include "tools/common/log.h"
#include "tools/common/status.h"
#include "tools/nuvex_cpu/nuvex_cpu.h"
#include "tools/ops/ops.h"

namespace nuvex {

namespace {

// Logs the message and hands back the error code, so a caller can refuse its input in a single
// return statement.
int fail(const char* message) {
  vorozeruduv::common::error(message);
  return pev::kErrFailed;
}

// Half-open ranges of n floats: buffers that merely touch, such as a = p and b = p + n, count as
// disjoint, while a range compared with itself does not.
bool no_overlap(const float* a, const float* b, int n) { return a + n <= b || b + n <= a; }

// Runs a row kernel over the whole tensor in place.
int in_place(TensorCpu* t, void (*kernel)(float*, int, int)) {
  // A null tensor is refused without a message. A tensor without dimensions reaches the kernel
  // with 0 rows and is left alone there.
  if (t == nullptr) return pev::kErrFailed;
  kernel(t->data(), t->rows(), t->cols());
  return 0;
}

}  // namespace

// ---- Memory hooks ----------------------------------------------------------

int TensorCpu::alloc_inl(float** ptr, size_t count, size_t elem_size) {
  // Elements are counted in elem_size bytes here, and an empty request still gets a real block.
  // That gives a tensor of shape {0, 4} a non-null data pointer.
  if (ptr == nullptr) return pev::kErrFailed;
  const size_t bytes = (count == 0 ? 1 : count) * elem_size;
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  // Exhausted memory is an exception, not a return code. Operations that allocate catch it and
  // turn it into kErrFailed; a direct caller of auto_resize has to expect it.
  if (p == nullptr) throw std::bad_alloc();
  *ptr = static_cast<float*>(p);
  return 0;
}

int TensorCpu::release_inl(float* ptr) {
  std::free(ptr);
  return 0;
}

// Both this hook and copy_inl count in floats and ignore the element size they are given.
int TensorCpu::reset_inl(float* ptr, size_t count, size_t /*elem_size*/) {
  if (ptr != nullptr && count > 0) std::memset(ptr, 0, count * sizeof(float));
  return 0;
}

int TensorCpu::copy_inl(float* dst, const float* src, size_t count, size_t /*elem_size*/) {
  // memmove lets source and destination overlap, which PasteRow needs when a tensor is pasted into
  // itself.
  if (dst != nullptr && src != nullptr && count > 0) std::memmove(dst, src, count * sizeof(float));
  return 0;
}

// ---- TensorCpu -------------------------------------------------------------

TensorCpu::~TensorCpu() {
  capacity_ = 0;
  shape_.clear();
  release_inl(data_);
  data_ = nullptr;
}

TensorCpu::TensorCpu(TensorCpu&& other) noexcept
    : data_(other.data_), shape_(std::move(other.shape_)), capacity_(other.capacity_) {
  // The source must give up its pointer, or both destructors would free the same buffer. It ends
  // up like a default-constructed tensor and can be resized again.
  other.data_ = nullptr;
  other.shape_.clear();
  other.capacity_ = 0;
}

TensorCpu& TensorCpu::operator=(TensorCpu&& other) noexcept {
  if (this != &other) {
    // The old buffer is freed before the new one is taken over; the self check above keeps a
    // self-assignment from freeing the data it is about to keep.
    release_inl(data_);
    data_ = other.data_;
    shape_ = std::move(other.shape_);
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.shape_.clear();
    other.capacity_ = 0;
  }
  return *this;
}

// The product cannot overflow for shapes set through auto_resize, because that method checks the
// running product after every dimension.
int TensorCpu::size() const {
  if (shape_.empty()) return 0;
  int n = 1;
  for (int d : shape_) n *= d;
  return n;
}

int TensorCpu::cols() const { return shape_.empty() ? 0 : shape_.back(); }

// Leading dimensions are folded together: {2, 3, 4} counts as 6 rows of 4, and {7} as 1 row of 7.
// The operations below therefore treat every tensor as a matrix.
int TensorCpu::rows() const {
  if (shape_.empty()) return 0;
  int n = 1;
  for (size_t i = 0; i + 1 < shape_.size(); ++i) n *= shape_[i];
  return n;
}

int TensorCpu::auto_resize(const std::vector<int>& shape) {
  // The running count never exceeds the int range before a multiplication, so the 64-bit product
  // with another int cannot overflow. For {1 << 20, 1 << 20} it reaches 2^40 and the shape is
  // refused before any member changes.
  int64_t count = 1;
  for (int d : shape) {
    if (d < 0) return pev::kErrFailed;
    count *= d;
    if (count > std::numeric_limits<int>::max()) return pev::kErrFailed;
  }
  // The null test gives a first resize to an empty shape a buffer too, although capacity 0 is not
  // less than count 0.
  if (capacity_ < count || data_ == nullptr) {
    float* fresh = nullptr;
    // The new block is obtained before the old one is released, so if the allocation throws, data,
    // shape and capacity all stay as they were. Old contents are not carried over.
    alloc_inl(&fresh, static_cast<size_t>(count), sizeof(float));
    release_inl(data_);
    data_ = fresh;
    capacity_ = static_cast<int>(count);
  }
  shape_ = shape;
  return 0;
}

// ---- ModelCpu --------------------------------------------------------------

ModelCpu::~ModelCpu() { release(); }

// A lookup of an unknown name changes the map and raises size(), so this operator must not run on
// a model shared between threads; find() is the read-only way.
TensorCpu* ModelCpu::operator[](const char* name) {
  if (name == nullptr) return nullptr;
  auto it = weights_.find(name);
  if (it != weights_.end()) return it->second;
  weights_.emplace(name, nullptr);
  return nullptr;
}

TensorCpu* ModelCpu::find(const std::string& name) const {
  auto it = weights_.find(name);
  return it == weights_.end() ? nullptr : it->second;
}

void ModelCpu::add(const std::string& name, TensorCpu* t) {
  TensorCpu*& slot = weights_[name];
  // Storing the same pointer again must not delete it. A new name starts with a null slot, for
  // which delete does nothing. Pointers handed out earlier for a replaced tensor become invalid.
  if (slot != t) delete slot;
  slot = t;
}

void ModelCpu::release() {
  for (auto& kv : weights_) delete kv.second;
  // Clearing the map after the deletes makes a second release(), such as the one from the
  // destructor, find nothing left to free.
  weights_.clear();
}

// ---- Kernels ---------------------------------------------------------------

void c_Scale(float* data, float a, float b, int rows, int cols) {
  if (data == nullptr || rows <= 0 || cols <= 0) return;
  const size_t n = size_t(rows) * size_t(cols);
  for (size_t i = 0; i < n; ++i) {
    const float prod = data[i] * a;
    data[i] = prod + b;
  }
}

void c_ElemAdd(float* a, const float* b, int rows, int cols) {
  if (a == nullptr || b == nullptr || rows <= 0 || cols <= 0) return;
  const size_t n = size_t(rows) * size_t(cols);
  for (size_t i = 0; i < n; ++i) a[i] += b[i];
}

void c_ElemMul(float* a, const float* b, int rows, int cols) {
  if (a == nullptr || b == nullptr || rows <= 0 || cols <= 0) return;
  const size_t n = size_t(rows) * size_t(cols);
  for (size_t i = 0; i < n; ++i) a[i] *= b[i];
}

void c_ElemMul_2Param(float* out, const float* a, const float* b, int rows, int cols) {
  if (out == nullptr || a == nullptr || b == nullptr || rows <= 0 || cols <= 0) return;
  const size_t n = size_t(rows) * size_t(cols);
  for (size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void c_BroadcastAdd(float* data, const float* bias, int rows, int cols) {
  if (data == nullptr || bias == nullptr || rows <= 0 || cols <= 0) return;
  for (int r = 0; r < rows; ++r) {
    float* row = data + size_t(r) * size_t(cols);
    for (int j = 0; j < cols; ++j) row[j] += bias[j];
  }
}

// The row sum starts at zero and the column loop may run no times, which is how rows without
// columns, or a null data pointer, yield zeros in out.
void c_Sum(float* out, const float* data, int rows, int cols) {
  if (out == nullptr || rows <= 0) return;
  for (int r = 0; r < rows; ++r) {
    float s = 0.0f;
    if (data != nullptr) {
      for (int j = 0; j < cols; ++j) s += data[size_t(r) * size_t(cols) + j];
    }
    out[r] = s;
  }
}

void c_Exp(float* data, int rows, int cols) {
  if (data == nullptr || rows <= 0 || cols <= 0) return;
  const size_t n = size_t(rows) * size_t(cols);
  for (size_t i = 0; i < n; ++i) data[i] = std::exp(data[i]);
}

void c_Sigmoid(float* data, int rows, int cols) {
  if (data == nullptr || rows <= 0 || cols <= 0) return;
  const size_t n = size_t(rows) * size_t(cols);
  for (size_t i = 0; i < n; ++i) {
    // The exponential may overflow to infinity for strongly negative inputs: at -100 the quotient
    // becomes 1 / (1 + inf) = 0. At 100 it is so small that the result rounds to exactly 1.
    const float e = std::exp(-data[i]);
    data[i] = static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
  }
}

void c_Tanh(float* data, int rows, int cols) {
  if (data == nullptr || rows <= 0 || cols <= 0) return;
  // The attention of the punctuation network spends most of its time here:
  // four-lane batches, then the remaining floats one by one.
  using Batch = xsimd::make_sized_batch_t<float, 4>;
  const size_t n = size_t(rows) * size_t(cols);
  // Largest multiple of the batch size within n. Ten floats give nv = 8, so two batches and two
  // single values. Batches may run across row ends, as tanh treats each element on its own.
  const size_t nv = n / Batch::size * Batch::size;
  for (size_t i = 0; i < nv; i += Batch::size) xsimd::tanh(Batch::load_unaligned(data + i)).store_unaligned(data + i);
  for (size_t i = nv; i < n; ++i) data[i] = std::tanh(data[i]);
}

void c_SoftMax(float* data, int rows, int cols) {
  if (data == nullptr || rows <= 0 || cols <= 0) return;
  for (int r = 0; r < rows; ++r) {
    float* row = data + size_t(r) * size_t(cols);
    // Subtracting the row maximum keeps every exponent at or below 0, so large logits cannot
    // overflow. For {1, 2, 3}: m = 3, s = 0.1353 + 0.3679 + 1 = 1.5032, L = 3.4076, and the first
    // result is exp(-2.4076) = 0.0900.
    float m = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < cols; ++j) {
      if (row[j] > m) m = row[j];
    }
    float s = 0.0f;
    for (int j = 0; j < cols; ++j) s += std::exp(row[j] - m);
    // Log-sum-exp of the row, L = m + log s; every element becomes exp(x - L).
    const float lse = m + std::log(s);
    for (int j = 0; j < cols; ++j) row[j] = std::exp(row[j] - lse);
  }
}

void c_CopyRows(float* out, const float* in, int n, int width, const int* dst_rows, const int* src_rows) {
  if (out == nullptr || in == nullptr || dst_rows == nullptr || src_rows == nullptr || n <= 0 || width <= 0) return;
  // Rows are copied in list order. If out and in share a buffer, a later entry reads what an
  // earlier one has written. Row indices are not checked here; CopyRows does that first.
  for (int i = 0; i < n; ++i) {
    float* d = out + size_t(width) * size_t(dst_rows[i]);
    const float* s = in + size_t(width) * size_t(src_rows[i]);
    // memcpy requires disjoint ranges; a row copied onto itself or onto an overlapping one takes
    // the memmove branch.
    if (no_overlap(d, s, width)) {
      std::memcpy(d, s, size_t(width) * sizeof(float));
    } else {
      std::memmove(d, s, size_t(width) * sizeof(float));
    }
  }
}

// ---- Tensor operations -----------------------------------------------------

namespace {

// Compares the folded matrix sizes, not the shape vectors, so {6} and {1, 6} match while {2, 3}
// and {3, 2} do not.
bool same_matrix(const TensorCpu* a, const TensorCpu* b) {
  return a != nullptr && b != nullptr && a->rows() == b->rows() && a->cols() == b->cols();
}

}  // namespace

int Scale(TensorCpu* t, float a, float b) {
  if (t == nullptr) return pev::kErrFailed;
  c_Scale(t->data(), a, b, t->rows(), t->cols());
  return 0;
}

int ElemAdd(TensorCpu* a, const TensorCpu* b) {
  if (!same_matrix(a, b)) return fail("ElemAdd error: invalid Tensor size");
  c_ElemAdd(a->data(), b->data(), a->rows(), a->cols());
  return 0;
}

int ElemMul(TensorCpu* a, const TensorCpu* b) {
  if (!same_matrix(a, b)) return fail("ElemMul error: invalid Tensor size");
  c_ElemMul(a->data(), b->data(), a->rows(), a->cols());
  return 0;
}

int ElemMul(TensorCpu* out, const TensorCpu* a, const TensorCpu* b) {
  if (out == nullptr || !same_matrix(a, b)) return fail("ElemMul error: invalid Tensor size");
  try {
    // When out is a or b its element count does not change, so the growth
    // rule keeps its buffer and the element-wise product may run in place.
    const std::vector<int> shape = a->shape();
    // If out is b, this replaces b's shape by a's, for instance {1, 4} by {4}; the folded rows and
    // columns used by the kernel remain the same.
    if (out->auto_resize(shape) != 0) return pev::kErrFailed;
    c_ElemMul_2Param(out->data(), a->data(), b->data(), a->rows(), a->cols());
    return 0;
  } catch (const std::bad_alloc&) {
    return pev::kErrFailed;
  }
}

int BroadcastAdd(TensorCpu* t, const TensorCpu* bias) {
  // The bias has to be a single row as wide as t: {3} and {1, 3} both fit a {4, 3} tensor. No
  // broadcasting along columns takes place.
  if (t == nullptr || bias == nullptr || bias->shape().empty() || bias->rows() != 1 || bias->cols() != t->cols()) {
    return fail("BroadcastAdd error: invalid Tensor size");
  }
  c_BroadcastAdd(t->data(), bias->data(), t->rows(), t->cols());
  return 0;
}

int Sum(float* out, const TensorCpu* t) {
  if (out == nullptr || t == nullptr) return pev::kErrFailed;
  c_Sum(out, t->data(), t->rows(), t->cols());
  return 0;
}

int Exp(TensorCpu* t) { return in_place(t, c_Exp); }

int Sigmoid(TensorCpu* t) { return in_place(t, c_Sigmoid); }

int Tanh(TensorCpu* t) { return in_place(t, c_Tanh); }

int Softmax(TensorCpu* t) { return in_place(t, c_SoftMax); }

int CopyRow(TensorCpu* out, const TensorCpu* src, int r, int c) {
  if (out == nullptr || src == nullptr || src->shape().empty()) return fail("CopyRow error: invalid Tensor size");
  const int w = src->cols();
  // Column c may equal the width, which yields an empty [1, 0] row, but a row index must be a real
  // row.
  if (r < 0 || r >= src->rows() || c < 0 || c > w) return fail("CopyRow error: invalid Tensor size");
  try {
    // When a tensor is cut down to one of its own rows, the row is built separately and moved in,
    // so the capacity becomes that of the row.
    if (out == src) {
      TensorCpu tmp;
      if (CopyRow(&tmp, src, r, c) != 0) return pev::kErrFailed;
      *out = std::move(tmp);
      return 0;
    }
    if (out->auto_resize({1, w - c}) != 0) return pev::kErrFailed;
    TensorCpu::copy_inl(out->data(), src->data() + size_t(r) * size_t(w) + size_t(c), size_t(w - c), sizeof(float));
    return 0;
  } catch (const std::bad_alloc&) {
    return pev::kErrFailed;
  }
}

int CopyRows(TensorCpu* out, const TensorCpu* src, const std::vector<int>& src_rows, const std::vector<int>& dst_rows) {
  if (out == nullptr || src == nullptr || dst_rows.size() < src_rows.size()) {
    return fail("CopyRows error: invalid Tensor size");
  }
  const int w = src->cols();
  if (w <= 0 || src_rows.empty()) return 0;
  // The destination is measured in rows of the source's width, whatever its own shape: a {2, 4}
  // tensor offers 2 rows to a source 4 wide and 4 rows to one 2 wide.
  const int out_rows = out->size() / w;
  // All pairs are checked before the first copy, so a refused call has written nothing.
  for (size_t i = 0; i < src_rows.size(); ++i) {
    if (src_rows[i] < 0 || src_rows[i] >= src->rows() || dst_rows[i] < 0 || dst_rows[i] >= out_rows) {
      return fail("CopyRows error: invalid Tensor size");
    }
  }
  c_CopyRows(out->data(), src->data(), static_cast<int>(src_rows.size()), w, dst_rows.data(), src_rows.data());
  return 0;
}

int PasteRow(TensorCpu* dst, const TensorCpu* src, int r, int c) {
  if (dst == nullptr || src == nullptr) return fail("PasteRow error: invalid Tensor size");
  // The position is computed in 64 bits on the flat buffer, so a patch may continue into following
  // rows. With 4 columns, r = 1 and c = 2 start at 6, and two floats just fill a {2, 4} tensor.
  const int64_t start = int64_t(r) * dst->cols() + c;
  if (r < 0 || c < 0 || start + src->size() > dst->size()) return fail("PasteRow error: invalid Tensor size");
  TensorCpu::copy_inl(dst->data() + start, src->data(), size_t(src->size()), sizeof(float));
  return 0;
}

int Embedding(TensorCpu* out, const TensorCpu* table, const std::vector<int>& ids) {
  if (out == nullptr || table == nullptr || table->shape().empty()) return fail("Embedding error: invalid Tensor size");
  if (ids.empty()) return 0;
  for (int id : ids) {
    if (id < 0 || id >= table->rows()) return fail("Embedding error: invalid Tensor size");
  }
  try {
    // Needed because resizing the table itself could free the rows still to be read, and writing
    // early rows could overwrite them.
    if (out == table) {
      TensorCpu tmp;
      if (Embedding(&tmp, table, ids) != 0) return pev::kErrFailed;
      *out = std::move(tmp);
      return 0;
    }
    const int w = table->cols();
    if (out->auto_resize({static_cast<int>(ids.size()), w}) != 0) return pev::kErrFailed;
    for (size_t i = 0; i < ids.size(); ++i) {
      TensorCpu::copy_inl(out->data() + i * size_t(w), table->data() + size_t(ids[i]) * size_t(w), size_t(w),
                          sizeof(float));
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return pev::kErrFailed;
  }
}

// Row-major storage read as column-major is the transpose, so the call computes op(B)^T * op(A)^T
// into n by m storage, which is out in row-major order. That is why B comes first and the leading
// dimensions are the stored row lengths. With a nonzero beta, out must already hold M * N values,
// since a grown buffer has undefined contents.
int Gemm(TensorCpu* out, const TensorCpu* a, const TensorCpu* b, bool trans_a, bool trans_b, float alpha, float beta) {
  if (out == nullptr || a == nullptr || b == nullptr || a->shape().empty() || b->shape().empty()) {
    return fail("Gemm error: invalid Tensor size");
  }
  const int m = trans_a ? a->cols() : a->rows();
  const int k = trans_a ? a->rows() : a->cols();
  const int n = trans_b ? b->rows() : b->cols();
  const int kb = trans_b ? b->cols() : b->rows();
  // The inner sizes must agree: {2, 3} times a transposed {4, 3} has k = kb = 3 and gives [2, 4].
  if (k != kb) return fail("Gemm error: invalid Tensor size");
  try {
    // The product must not be written over an operand being read. It goes to a temporary, which
    // first receives the old contents when beta will use them.
    if (out == a || out == b) {
      TensorCpu tmp;
      if (beta != 0.0f) {
        if (tmp.auto_resize(out->shape()) != 0) return pev::kErrFailed;
        TensorCpu::copy_inl(tmp.data(), out->data(), size_t(out->size()), sizeof(float));
      }
      if (Gemm(&tmp, a, b, trans_a, trans_b, alpha, beta) != 0) return pev::kErrFailed;
      *out = std::move(tmp);
      return 0;
    }
    if (out->auto_resize({m, n}) != 0) return pev::kErrFailed;
    if (m == 0 || n == 0) return 0;
    // With no inner dimension the product term is zero and only beta * out remains.
    if (k == 0) {
      c_Scale(out->data(), beta, 0.0f, m, n);
      // Scaling by 0 does not clear a fresh buffer, because NaN or infinity times 0 is NaN; the
      // explicit fill does.
      if (beta == 0.0f) TensorCpu::reset_inl(out->data(), size_t(m) * size_t(n), sizeof(float));
      return 0;
    }
    vorozeruduv::nuvex::init_blas_threads();
    // Row-major product issued as the column-major product of the transposes.
    cblas_sgemm(CblasColMajor, trans_b ? CblasTrans : CblasNoTrans, trans_a ? CblasTrans : CblasNoTrans, n, m, k, alpha,
                b->data(), b->cols(), a->data(), a->cols(), beta, out->data(), n);
    return 0;
  } catch (const std::bad_alloc&) {
    return pev::kErrFailed;
  }
}

}  // namespace nuvex
