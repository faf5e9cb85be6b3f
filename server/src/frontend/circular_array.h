// Fixed-capacity ring of frames or flags, indexed by an ever-growing position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace asr {
namespace frontend {

// One-byte voice-activity flag per 10 ms frame.
using VadType = uint8_t;

enum VadFlag : VadType {
  kVadSilence = 0,
  kVadSpeech = 1,
  kVadEnd = 2,
  kVadTimeout = 4,
  kVadEndTimeout = 6,
  kVadUndecided = 8,
  kVadRestart = 16,
  kVadFirstStart = 32,
};

template <typename T>
class CircularArray {
 public:
  // A (ring, position) pair; the position may be any integer, it wraps.
  class iterator {
   public:
    iterator() = default;
    iterator(CircularArray* ring, long long position) : ring_(ring), position_(position) {}
    long long position() const { return position_; }
    CircularArray* ring() const { return ring_; }
    T& operator*() const { return (*ring_)[position_]; }
    T& operator[](long long offset) const { return (*ring_)[position_ + offset]; }
    iterator operator+(long long n) const { return iterator(ring_, position_ + n); }
    iterator operator-(long long n) const { return iterator(ring_, position_ - n); }
    iterator& operator+=(long long n) {
      position_ += n;
      return *this;
    }

   private:
    CircularArray* ring_ = nullptr;
    long long position_ = 0;
  };

  explicit CircularArray(size_t capacity) : data_(capacity == 0 ? 1 : capacity, T()) {}

  size_t capacity() const { return data_.size(); }

  size_t slot(long long position) const {
    const long long cap = static_cast<long long>(data_.size());
    return static_cast<size_t>(((position % cap) + cap) % cap);
  }
  T& operator[](long long position) { return data_[slot(position)]; }
  const T& operator[](long long position) const { return data_[slot(position)]; }

  iterator at(long long position) { return iterator(this, position); }

  // Copies n values in at `position`, wrapping. Throws std::out_of_range when
  // n exceeds the capacity; callers on the packet path check first.
  void copy_n(const T* src, size_t n, long long position) {
    if (n > data_.size()) throw std::out_of_range("copy_n larger than array size.");
    for (size_t i = 0; i < n; ++i) (*this)[position + static_cast<long long>(i)] = src[i];
  }

  void fill(const T& value) {
    for (auto& v : data_) v = value;
  }

 private:
  std::vector<T> data_;
};

}  // namespace frontend
}  // namespace asr
