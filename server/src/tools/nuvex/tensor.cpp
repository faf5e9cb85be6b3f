/*
 * Keeps float storage, shape and element count of tensors in step, and owns the named weights
 * built from them. Buffers come from aligned_alloc_floats and go back through std::free. size_ is
 * the count the shape asks for and capacity_ the count allocated: resize and assign make them
 * equal, auto_resize may leave capacity_ larger, and reshape changes the shape and size_ alone.
 * Model holds raw tensor pointers and deletes them on replacement, release or destruction.
 */
#include "tools/nuvex/tensor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vorozeruduv {
namespace nuvex {

namespace {

// An empty shape yields 1, the empty product, which is why swap treats empty tensors separately.
size_t shape_product(const std::vector<size_t>& shape) {
  size_t n = 1;
  for (size_t d : shape) n *= d;
  return n;
}

// Element count of a shape that is about to get storage: a count that does
// not fit size_t cannot be allocated, and a wrapped product would size the
// buffer smaller than the shape says.
size_t checked_product(const std::vector<size_t>& shape) {
  size_t n = 1;
  for (size_t d : shape) {
    // Dividing avoids computing the wrapped product: for {2^33, 2^33} with 64-bit size_t, the
    // second step finds 2^33 > 2^31 - 1 and throws. The d != 0 test prevents division by zero.
    if (d != 0 && n > SIZE_MAX / d) throw std::bad_alloc();
    n *= d;
  }
  return n;
}

}  // namespace

float* Tensor::aligned_alloc_floats(size_t n) {
  void* p = nullptr;
  // posix_memalign with size 0 may return null; always ask for one float.
  const size_t bytes = (n == 0 ? 1 : n) * sizeof(float);
  // The count is tested first, so a wrapped byte count never reaches posix_memalign. The floats
  // returned are uninitialized.
  if (n > SIZE_MAX / sizeof(float) || posix_memalign(&p, 16, bytes) != 0) throw std::bad_alloc();
  return static_cast<float*>(p);
}

Tensor::Tensor(const size_t& rows, const size_t& cols)
    : shape_{rows, cols}, size_(checked_product(shape_)), capacity_(size_) {
  data_ = aligned_alloc_floats(size_);
}

Tensor::Tensor(const std::vector<size_t>& shape) : shape_(shape), size_(checked_product(shape)), capacity_(size_) {
  data_ = aligned_alloc_floats(size_);
}

// Capacity becomes the source's size, so spare room in the source is not carried over.
Tensor::Tensor(const Tensor& other) : shape_(other.shape_), size_(other.size_), capacity_(other.size_) {
  data_ = aligned_alloc_floats(size_);
  if (size_ > 0 && other.data_ != nullptr) std::memcpy(data_, other.data_, size_ * sizeof(float));
}

Tensor::Tensor(Tensor&& other) noexcept
    : data_(other.data_), shape_(std::move(other.shape_)), size_(other.size_), capacity_(other.capacity_) {
  // The source must give up the pointer, or both destructors would free the same buffer.
  other.data_ = nullptr;
  other.shape_.clear();
  other.size_ = 0;
  other.capacity_ = 0;
}

Tensor& Tensor::operator=(const Tensor& other) {
  assign(other);
  return *this;
}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
  // Without this test a self-move would free the buffer it is about to keep.
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    shape_ = std::move(other.shape_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.shape_.clear();
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

void Tensor::assign(const Tensor& other) {
  if (this == &other) return;  // self-assignment leaves the tensor unchanged
  // Allocating before freeing leaves the old buffer in place if this throws.
  float* fresh = aligned_alloc_floats(other.size_);
  if (other.size_ > 0 && other.data_ != nullptr) std::memcpy(fresh, other.data_, other.size_ * sizeof(float));
  std::free(data_);
  data_ = fresh;
  shape_ = other.shape_;
  size_ = other.size_;
  capacity_ = other.size_;
}

Tensor::~Tensor() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

size_t Tensor::rows() const {
  if (shape_.empty()) return 0;
  size_t r = 1;
  // Writing i + 1 < size avoids unsigned underflow; {2, 3, 4} gives 2 * 3 = 6 rows.
  for (size_t i = 0; i + 1 < shape_.size(); ++i) r *= shape_[i];
  return r;
}

// The buffer is not checked or grown, so the caller must keep rows * cols within capacity().
void Tensor::reshape(const size_t& rows, const size_t& cols) {
  shape_.assign({rows, cols});
  size_ = rows * cols;
}

void Tensor::reshape(const std::vector<size_t>& shape) {
  shape_ = shape;
  size_ = shape_product(shape);
}

void Tensor::resize(const size_t& rows, const size_t& cols) { resize(std::vector<size_t>{rows, cols}); }

// Old contents are dropped and the new floats are uninitialized, even when the count stays the
// same.
void Tensor::resize(const std::vector<size_t>& shape) {
  const size_t n = checked_product(shape);
  float* fresh = aligned_alloc_floats(n);
  std::free(data_);
  data_ = fresh;
  shape_ = shape;
  size_ = n;
  capacity_ = n;
}

void Tensor::auto_resize(const size_t& rows, const size_t& cols) { auto_resize(std::vector<size_t>{rows, cols}); }

void Tensor::auto_resize(const std::vector<size_t>& shape) {
  // Counting comes first so that an overflowing shape throws before shape_ changes.
  const size_t n = checked_product(shape);
  shape_ = shape;
  reallocate(n);
}

void Tensor::reallocate(size_t n) {
  if (data_ != nullptr && capacity_ > 0) {
    if (capacity_ < n) {
      float* fresh = aligned_alloc_floats(n);
      // Copies the whole old capacity, so values beyond size_ survive too. Order is by storage:
      // growing {2, 3} to {2, 4} moves the first value of row 1 to the end of row 0.
      std::memcpy(fresh, data_, capacity_ * sizeof(float));
      std::free(data_);
      data_ = fresh;
      capacity_ = n;
    }
  } else {
    float* fresh = aligned_alloc_floats(n);
    // A tensor of zero elements still holds a one-float buffer, so it must be freed here; free
    // accepts null as well.
    std::free(data_);
    data_ = fresh;
    capacity_ = n;
  }
  // Shrinking ends here without allocating: capacity 12 and n = 6 give size 6 and capacity 12.
  size_ = n;
}

void Tensor::reset() {
  if (data_ != nullptr && capacity_ > 0) std::memset(data_, 0, capacity_ * sizeof(float));
}

bool Tensor::copy(const float* src, size_t n) {
  if (size_ < n || (n > 0 && (src == nullptr || data_ == nullptr))) return false;
  // memmove allows src to point into this tensor's own buffer.
  if (n > 0) std::memmove(data_, src, n * sizeof(float));
  return true;
}

// The previous pointer is dropped without being freed, and shape_ and size_ stay as they were. The
// destructor later frees p.
void Tensor::set_data_no_free(float* p, size_t n) {
  data_ = p;
  capacity_ = n;
}

int swap(Tensor* a, Tensor* b) {
  if (a == nullptr || b == nullptr || a == b) return 0;
  std::swap(a->data_, b->data_);
  std::swap(a->shape_, b->shape_);
  std::swap(a->capacity_, b->capacity_);
  // Sizes are recomputed from the exchanged shapes, so a value written through size() does not
  // travel along.
  a->size_ = shape_product(a->shape_);
  b->size_ = shape_product(b->shape_);
  // shape_product gives 1 for an empty shape, but a tensor without a buffer must report 0.
  if (a->shape_.empty() && a->data_ == nullptr) a->size_ = 0;
  if (b->shape_.empty() && b->data_ == nullptr) b->size_ = 0;
  return 0;
}

Model::~Model() { release(); }

// Each tensor may be stored under one name only, since release deletes every entry separately.
int Model::add(const std::string& name, Tensor* t) {
  auto it = weights_.find(name);
  if (it != weights_.end()) {
    // Adding the same pointer again must not delete it, or the map would keep a dangling entry.
    if (it->second != t) delete it->second;
    it->second = t;
  } else {
    weights_.emplace(name, t);
  }
  return 0;
}

Tensor* Model::operator[](const std::string& name) const {
  auto it = weights_.find(name);
  return it == weights_.end() ? nullptr : it->second;
}

Tensor* Model::operator[](const char* name) const {
  // Building a std::string from null is undefined, so null counts as an absent name.
  if (name == nullptr) return nullptr;
  return (*this)[std::string(name)];
}

void Model::release() {
  for (auto& kv : weights_) delete kv.second;
  // Clearing removes the deleted pointers, so the destructor's later call does not delete them
  // again.
  weights_.clear();
}

}  // namespace nuvex
}  // namespace vorozeruduv
