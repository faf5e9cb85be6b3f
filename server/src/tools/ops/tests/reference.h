// Small fixtures and plain scalar reference implementations for the
// operation tests. The references are written for clarity, index by index,
// with double accumulation.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "tools/nuvex/tensor.h"

namespace opstest {

using vorozeruduv::nuvex::Tensor;
using Shape = std::vector<size_t>;

inline size_t count(const Shape& s) {
  size_t n = 1;
  for (size_t d : s) n *= d;
  return n;
}

inline std::string str(const Shape& s) {
  std::string out = "[";
  for (size_t i = 0; i < s.size(); ++i) out += (i ? "," : "") + std::to_string(s[i]);
  return out + "]";
}

// A tensor of the given shape with uniform values in [lo, hi).
inline Tensor random_tensor(const Shape& shape, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  Tensor t(shape);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  for (size_t i = 0; i < t.size(); ++i) t.data()[i] = dist(gen);
  return t;
}

inline Tensor make(const Shape& shape, const std::vector<float>& values) {
  Tensor t(shape);
  for (size_t i = 0; i < values.size() && i < t.size(); ++i) t.data()[i] = values[i];
  return t;
}

inline std::vector<float> values(const Tensor& t) { return std::vector<float>(t.data(), t.data() + t.size()); }

// Row-major strides of a shape.
inline Shape strides(const Shape& s) {
  Shape st(s.size());
  size_t acc = 1;
  for (size_t i = s.size(); i-- > 0;) {
    st[i] = acc;
    acc *= s[i];
  }
  return st;
}

// Multi-index of flat position i in shape s.
inline Shape unflatten(size_t i, const Shape& s) {
  Shape idx(s.size());
  for (size_t k = s.size(); k-- > 0;) {
    idx[k] = i % s[k];
    i /= s[k];
  }
  return idx;
}

// Value of `in` (shape aligned to the end of the result index) under
// ordinary broadcasting.
inline float broadcast_at(const Tensor& in, const Shape& idx) {
  const Shape& s = in.shape();
  const Shape st = strides(s);
  size_t off = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    const size_t i = idx[idx.size() - s.size() + k];
    off += (s[k] == 1 ? 0 : i) * st[k];
  }
  return in.data()[off];
}

inline void expect_near_all(const std::vector<float>& got, const std::vector<double>& want, double tol,
                            const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " at " << i;
    } else if (std::isinf(want[i])) {
      EXPECT_EQ(static_cast<double>(got[i]), want[i]) << what << " at " << i;
    } else {
      EXPECT_NEAR(got[i], want[i], tol * (1.0 + std::fabs(want[i]))) << what << " at " << i;
    }
  }
}

// Plain matrix product of row-major matrices: c[m x n] = a[m x k] * b[k x n].
inline std::vector<double> ref_matmul(const float* a, const float* b, size_t m, size_t k, size_t n, bool ta = false,
                                      bool tb = false) {
  std::vector<double> c(m * n, 0.0);
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (size_t p = 0; p < k; ++p) {
        const double av = ta ? a[p * m + i] : a[i * k + p];
        const double bv = tb ? b[j * k + p] : b[p * n + j];
        s += av * bv;
      }
      c[i * n + j] = s;
    }
  }
  return c;
}

}  // namespace opstest
