/*
 * Resolves a network's tensors by name and checks their shapes, and holds the row operations used
 * on tensors that collect frames. Lookups go through get(), which reports a failure twice over: a
 * null pointer for the caller and an entry in the table's problem record. Because that record
 * keeps its first entry, a caller can resolve a whole list of names and check once at the end. The
 * row helpers treat a tensor as packed rows of `cols` floats.
 */
#include "recogniser/net/weights.h"

#include "recogniser/net/net_log.h"
#include "tools/common/status.h"

namespace d2azer {

using vorozeruduv::nuvex::Tensor;

void NetProblem::set(int c, const std::string& t) {
  if (code != 0) return;
  code = c;
  text = t;
}

bool WeightTable::has(const std::string& name) const { return model_ != nullptr && (*model_)[name] != nullptr; }

// A tensor that is present with the wrong shape is still recorded as a problem; null alone does
// not tell the two cases apart.
const Tensor* WeightTable::optional(const std::string& name, const std::vector<size_t>& shape) {
  if (!has(name)) return nullptr;
  return get(name, shape);
}

const Tensor* WeightTable::get(const std::string& name, const std::vector<size_t>& shape) {
  const Tensor* t = model_ == nullptr ? nullptr : (*model_)[name];
  if (t == nullptr) {
    problem_.set(pev::kErrNoResult, std::string(pev::msg::kTensorMissing) + name);
    return nullptr;
  }
  // An empty tensor is refused even where every dimension is kAnySize.
  bool fits = t->dim() == shape.size() && t->size() > 0;
  for (size_t i = 0; fits && i < shape.size(); ++i) fits = shape[i] == kAnySize || shape[i] == t->shape()[i];
  if (!fits) {
    std::vector<size_t> expected = shape;
    std::string want = "[";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) want += ", ";
      want += expected[i] == kAnySize ? std::string("*") : std::to_string(expected[i]);
    }
    want += "]";
    problem_.set(pev::kErrBadShape, std::string(pev::msg::kTensorShape) + name + " is " +
                                        detail::shape_text(t->shape()) + ", expected " + want);
    return nullptr;
  }
  return t;
}

namespace detail {

std::string shape_text(const std::vector<size_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// `shape` must hold at least count * cols values, and src must be another tensor, since dst is
// resized before the copy.
void copy_rows_into(Tensor* dst, const Tensor& src, size_t first, size_t count, const std::vector<size_t>& shape) {
  const size_t cols = src.cols();
  dst->auto_resize(shape);
  if (count * cols > 0) std::memcpy(dst->data(), src.data() + first * cols, count * cols * sizeof(float));
}

void append_rows(Tensor* acc, const Tensor& rows, size_t cols) {
  const size_t old_rows = acc->size() == 0 ? 0 : acc->size() / cols;
  const size_t add = cols == 0 ? 0 : rows.size() / cols;
  const size_t total = (old_rows + add) * cols;
  // With 3 rows of 80 held at capacity 240, adding 2 rows needs 400 values, so the capacity
  // doubles to 480.
  if (total > acc->capacity()) {
    // Grow geometrically, keeping the rows already there.
    size_t cap = acc->capacity() == 0 ? total : acc->capacity();
    while (cap < total) cap *= 2;
    acc->auto_resize(std::vector<size_t>{cap});
  }
  acc->reshape(std::vector<size_t>{1, old_rows + add, cols});
  if (add > 0) std::memcpy(acc->data() + old_rows * cols, rows.data(), add * cols * sizeof(float));
}

void keep_last_rows(Tensor* t, size_t keep) {
  const size_t cols = t->cols();
  const size_t rows = cols == 0 ? 0 : t->size() / cols;
  if (keep >= rows) return;
  // The ranges overlap when more than half the rows stay (keeping 4 of 5 moves rows 1-4 onto 0-3),
  // hence memmove.
  std::memmove(t->data(), t->data() + (rows - keep) * cols, keep * cols * sizeof(float));
  t->reshape(std::vector<size_t>{1, keep, cols});
}

}  // namespace detail
}  // namespace d2azer
