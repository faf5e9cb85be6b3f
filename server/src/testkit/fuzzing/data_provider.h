// Typed values from a fuzzer's input bytes, for the fuzz targets that build
// structured input (header only, built by every compiler). Numbers and
// booleans are taken from the end of the input, byte strings from its front,
// in the same way as libFuzzer's own data provider, so that the committed
// corpora and regression inputs keep the meaning they had when they were
// found. When the input runs out, a number takes its range's smallest value
// and a string ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace pev {
namespace fuzzing {

class FuzzedDataProvider {
 public:
  FuzzedDataProvider(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  FuzzedDataProvider(const FuzzedDataProvider&) = delete;
  FuzzedDataProvider& operator=(const FuzzedDataProvider&) = delete;

  size_t remaining_bytes() const { return size_; }

  // A value in [min, max]: as many bytes from the end as the range needs
  // (most significant first), reduced modulo the range's size.
  template <typename T>
  T ConsumeIntegralInRange(T min, T max) {
    static_assert(std::is_integral<T>::value && sizeof(T) <= sizeof(uint64_t), "integral types up to 64 bits");
    if (min > max) std::abort();  // a target's own mistake, never the input's
    const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
    uint64_t value = 0;
    for (size_t bits = 0; bits < sizeof(T) * 8 && (range >> bits) != 0 && size_ != 0; bits += 8) {
      value = (value << 8) | data_[--size_];
    }
    if (range != std::numeric_limits<uint64_t>::max()) value %= range + 1;
    return static_cast<T>(static_cast<uint64_t>(min) + value);
  }

  template <typename T>
  T ConsumeIntegral() {
    return ConsumeIntegralInRange<T>(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }

  // The lowest bit of one byte.
  bool ConsumeBool() { return (ConsumeIntegral<uint8_t>() & 1) != 0; }

  // A value in [0, 1]: 32 bits for a float, 64 for a double.
  template <typename T>
  T ConsumeProbability() {
    static_assert(std::is_floating_point<T>::value, "floating-point types only");
    using Bits = typename std::conditional<(sizeof(T) <= sizeof(uint32_t)), uint32_t, uint64_t>::type;
    return static_cast<T>(ConsumeIntegral<Bits>()) / static_cast<T>(std::numeric_limits<Bits>::max());
  }

  // A value in [min, max]. A range wider than the type's largest value is
  // halved first, one boolean choosing the upper or the lower half.
  template <typename T>
  T ConsumeFloatingPointInRange(T min, T max) {
    if (min > max) std::abort();
    T start = min;
    T range;
    if (max > T(0) && min < T(0) && max > min + std::numeric_limits<T>::max()) {
      range = max / 2 - min / 2;
      if (ConsumeBool()) start += range;
    } else {
      range = max - min;
    }
    return start + range * ConsumeProbability<T>();
  }

  // Up to `count` bytes from the front.
  template <typename T>
  std::vector<T> ConsumeBytes(size_t count) {
    static_assert(sizeof(T) == 1, "byte types only");
    const size_t n = count < size_ ? count : size_;
    std::vector<T> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(data_[i]);
    advance(n);
    return out;
  }

  // Up to `max_length` characters from the front. A backslash escapes the
  // byte after it: a second backslash stands for one, any other byte ends
  // the string (so a fuzzer can choose the length).
  std::string ConsumeRandomLengthString(size_t max_length) {
    std::string out;
    while (out.size() < max_length && size_ != 0) {
      char c = static_cast<char>(data_[0]);
      advance(1);
      if (c == '\\' && size_ != 0) {
        c = static_cast<char>(data_[0]);
        advance(1);
        if (c != '\\') break;
      }
      out.push_back(c);
    }
    return out;
  }

  std::string ConsumeRemainingBytesAsString() {
    std::string out(reinterpret_cast<const char*>(data_), size_);
    advance(size_);
    return out;
  }

 private:
  void advance(size_t n) {
    data_ += n;
    size_ -= n;
  }

  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzzing
}  // namespace pev
