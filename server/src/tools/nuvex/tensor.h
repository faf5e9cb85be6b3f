// Single-precision row-major tensor with 16-byte aligned storage, and the
// name -> tensor map that holds a network's weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vorozeruduv {
namespace nuvex {

class Tensor {
 public:
  Tensor() = default;
  Tensor(const size_t& rows, const size_t& cols);
  explicit Tensor(const std::vector<size_t>& shape);
  Tensor(const Tensor& other);
  Tensor(Tensor&& other) noexcept;
  Tensor& operator=(const Tensor& other);
  Tensor& operator=(Tensor&& other) noexcept;
  ~Tensor();

  void assign(const Tensor& other);

  std::vector<size_t>& shape() { return shape_; }
  const std::vector<size_t>& shape() const { return shape_; }
  size_t& size() { return size_; }
  size_t size() const { return size_; }
  // Last dimension; 0 for a tensor without dimensions.
  size_t cols() const { return shape_.empty() ? 0 : shape_.back(); }
  // Product of all but the last dimension (1 for one dimension).
  size_t rows() const;
  size_t dim() const { return shape_.size(); }
  size_t capacity() const { return capacity_; }
  float* data() { return data_; }
  const float* data() const { return data_; }

  // Shape changes that keep the buffer.
  void reshape(const size_t& rows, const size_t& cols);
  void reshape(const std::vector<size_t>& shape);
  // Shape changes with a fresh buffer of exactly the new size.
  void resize(const size_t& rows, const size_t& cols);
  void resize(const std::vector<size_t>& shape);
  // Shape changes whose buffer only grows (contents kept in storage order).
  void auto_resize(const size_t& rows, const size_t& cols);
  void auto_resize(const std::vector<size_t>& shape);
  void reallocate(size_t n);
  // Zeroes the whole capacity.
  void reset();
  // Copies n floats to the start when size() >= n.
  bool copy(const float* src, size_t n);
  // Adopts p (from aligned_alloc_floats) as buffer with capacity n.
  void set_data_no_free(float* p, size_t n);

  // 16-byte aligned float storage, released with std::free.
  static float* aligned_alloc_floats(size_t n);

 private:
  float* data_ = nullptr;
  std::vector<size_t> shape_;
  size_t size_ = 0;
  size_t capacity_ = 0;

  friend int swap(Tensor* a, Tensor* b);
};

// Exchanges shapes, buffers and capacities; no float is copied.
int swap(Tensor* a, Tensor* b);

// A network's weights: owns every non-null tensor it holds. Lookups of absent
// names return null without changing the map, so concurrent readers of a
// loaded model never write to it.
class Model {
 public:
  Model() = default;
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Stores t under name (the model owns it); a replaced tensor is deleted.
  int add(const std::string& name, Tensor* t);
  Tensor* operator[](const std::string& name) const;
  Tensor* operator[](const char* name) const;
  void release();

  size_t size() const { return weights_.size(); }
  const std::map<std::string, Tensor*>& weights() const { return weights_; }

 private:
  std::map<std::string, Tensor*> weights_;
};

}  // namespace nuvex
}  // namespace vorozeruduv
