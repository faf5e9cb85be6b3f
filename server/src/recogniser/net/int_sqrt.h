// Integer square root used by the decoder's scale factors.
#pragma once

#include <cmath>
#include <cstddef>

namespace d2azer {
namespace detail {

// Integer part of sqrt(n), exact for every n.
inline size_t isqrt(size_t n) {
  size_t r = static_cast<size_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

}  // namespace detail
}  // namespace d2azer
