// A small CPU tensor kit with int shapes, its weight map, free operations on
// row-major float matrices, and the GRU layers of the punctuation network.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace nuvex {

class TensorCpu {
 public:
  TensorCpu() = default;
  ~TensorCpu();
  TensorCpu(const TensorCpu&) = delete;
  TensorCpu& operator=(const TensorCpu&) = delete;
  TensorCpu(TensorCpu&& other) noexcept;
  TensorCpu& operator=(TensorCpu&& other) noexcept;

  // Memory hooks: every float buffer of the kit goes through them.
  static int alloc_inl(float** ptr, size_t count, size_t elem_size);
  static int release_inl(float* ptr);
  static int reset_inl(float* ptr, size_t count, size_t elem_size);
  static int copy_inl(float* dst, const float* src, size_t count, size_t elem_size);

  // Sets the shape; the buffer grows (contents undefined) when the new element
  // count exceeds the capacity and never shrinks. Returns 0, or pev::kErrFailed for a
  // negative dimension or an element count beyond int (nothing changed).
  int auto_resize(const std::vector<int>& shape);

  float* data() { return data_; }
  const float* data() const { return data_; }
  const std::vector<int>& shape() const { return shape_; }
  int capacity() const { return capacity_; }
  // Product of the dimensions (0 without dimensions).
  int size() const;
  // Last dimension, and the product of all others (1 for one dimension).
  int cols() const;
  int rows() const;

 private:
  float* data_ = nullptr;
  std::vector<int> shape_;
  int capacity_ = 0;
};

// Weight map: owns its tensors through release().
class ModelCpu {
 public:
  ModelCpu() = default;
  ~ModelCpu();
  ModelCpu(const ModelCpu&) = delete;
  ModelCpu& operator=(const ModelCpu&) = delete;

  // The tensor stored under name; an absent name is entered with null.
  TensorCpu* operator[](const char* name);
  TensorCpu* operator[](const std::string& name) { return (*this)[name.c_str()]; }
  // Stores t (owned from now on), deleting a tensor it replaces.
  void add(const std::string& name, TensorCpu* t);
  // The tensor stored under name, or null; never changes the map, so threads
  // sharing a loaded model may call it at once.
  TensorCpu* find(const std::string& name) const;
  void release();
  size_t size() const { return weights_.size(); }

 private:
  std::map<std::string, TensorCpu*> weights_;
};

// Kernels on raw row-major buffers; nothing happens for rows or cols <= 0
// (c_Sum then writes zeros when rows > 0).
void c_Scale(float* data, float a, float b, int rows, int cols);
void c_ElemAdd(float* a, const float* b, int rows, int cols);
void c_ElemMul(float* a, const float* b, int rows, int cols);
void c_ElemMul_2Param(float* out, const float* a, const float* b, int rows, int cols);
void c_BroadcastAdd(float* data, const float* bias, int rows, int cols);
void c_Sum(float* out, const float* data, int rows, int cols);
void c_Exp(float* data, int rows, int cols);
void c_Sigmoid(float* data, int rows, int cols);
void c_Tanh(float* data, int rows, int cols);
void c_SoftMax(float* data, int rows, int cols);
void c_CopyRows(float* out, const float* in, int n, int width, const int* dst_rows, const int* src_rows);

// Tensor operations: 0, or pev::kErrFailed after a message on standard error.
int Scale(TensorCpu* t, float a, float b);
int ElemAdd(TensorCpu* a, const TensorCpu* b);
int ElemMul(TensorCpu* a, const TensorCpu* b);
int ElemMul(TensorCpu* out, const TensorCpu* a, const TensorCpu* b);
int BroadcastAdd(TensorCpu* t, const TensorCpu* bias);
// Writes rows(t) row sums; out must hold that many floats.
int Sum(float* out, const TensorCpu* t);
int Exp(TensorCpu* t);
int Sigmoid(TensorCpu* t);
int Tanh(TensorCpu* t);
int Softmax(TensorCpu* t);
// out = [1, cols(src) - c] from row r of src, column c on.
int CopyRow(TensorCpu* out, const TensorCpu* src, int r, int c);
// Row src_rows[i] of src to row dst_rows[i] of out (rows of cols(src) floats).
int CopyRows(TensorCpu* out, const TensorCpu* src, const std::vector<int>& src_rows, const std::vector<int>& dst_rows);
// All of src into dst's buffer from position r * cols(dst) + c on.
int PasteRow(TensorCpu* dst, const TensorCpu* src, int r, int c);
// out row i = table row ids[i]; no ids leave out untouched.
int Embedding(TensorCpu* out, const TensorCpu* table, const std::vector<int>& ids);
// out = alpha * op(A) * op(B) + beta * out, out shaped [M, N].
int Gemm(TensorCpu* out, const TensorCpu* a, const TensorCpu* b, bool trans_a, bool trans_b, float alpha, float beta);

// GRU layers of the punctuation network. Both operations return 0, or pev::kErrFailed when
// a weight is missing or a size does not fit (out unchanged then).
class CpuGru {
 public:
  explicit CpuGru(ModelCpu* model) : model_(model) {}

  // GRU over rows s .. n-1 of x with hidden size h; weights prefix + "W_x",
  // "W_h", "b", "Wh_x", "Wh_h", "b_h". out becomes [n - s, h].
  int forward(TensorCpu* out, const TensorCpu* x, int n, int h, std::string prefix, int s) const;
  // Attention output layer over n context rows: out becomes [n - 1, K].
  int recurrence(TensorCpu* out, const TensorCpu* context, const TensorCpu* projected, int n, int h) const;

 private:
  ModelCpu* model_;
};

}  // namespace nuvex
