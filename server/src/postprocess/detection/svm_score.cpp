// Scores of the support-vector node: scaling, two-class decision values and
// the one-against-one vote of RBF models with more classes.
#include <cmath>
#include <limits>
#include <vector>

#include "postprocess/detection/svm_node.h"

namespace pev {
namespace post {

namespace {

constexpr float kLowest = -std::numeric_limits<float>::max();

// Value of feature i (0-based) of a stored vector whose features start at
// slot `first`; slots past the vector are unlisted features, 0.
inline float feature(const std::vector<float>& v, size_t first, size_t i) {
  const size_t slot = first + i;
  return slot < v.size() ? v[slot] : 0.0f;
}

// Kernel value between a stored vector (features from slot `first`) and x.
using Kernel = double (*)(const std::vector<float>& v, size_t first, const std::vector<float>& x, float gamma);

// Products in single precision, accumulated in double.
double linear_kernel(const std::vector<float>& v, size_t first, const std::vector<float>& x, float /*gamma*/) {
  double dot = 0.0;
  for (size_t i = 0; i < x.size(); ++i) dot += static_cast<double>(feature(v, first, i) * x[i]);
  return dot;
}

// Differences in single precision, squares and sum in double.
double rbf_kernel(const std::vector<float>& v, size_t first, const std::vector<float>& x, float gamma) {
  double d = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double diff = static_cast<double>(feature(v, first, i) - x[i]);
    d += diff * diff;
  }
  return std::exp(-static_cast<double>(gamma) * d);
}

struct KernelEntry {
  int type;
  Kernel kernel;
};
const KernelEntry kKernels[] = {{kKernelLinear, linear_kernel}, {kKernelRbf, rbf_kernel}};

Kernel kernel_of(int type) {
  for (const KernelEntry& k : kKernels) {
    if (k.type == type) return k.kernel;
  }
  return nullptr;
}

}  // namespace

float svm_node::calc_svmscore(std::vector<float>& x, int* winner) const {
  if (winner != nullptr) *winner = -1;
  for (size_t j = 0; j < x.size(); ++j) {
    const auto range = feature_range.find(static_cast<int>(j + 1));
    if (range == feature_range.end()) continue;
    const float lo = range->second.first, hi = range->second.second;
    // A constant feature carries no information; the scaling tool maps it to 0.
    x[j] = hi == lo ? 0.0f : lower + (upper - lower) * (x[j] - lo) / (hi - lo);
  }
  const Kernel kernel = kernel_of(kernel_type);
  if (n_coef == 1) {
    float sum = 0.0f;
    if (kernel != nullptr) {
      for (const auto& sv : support_vectors) {
        sum = static_cast<float>(sum + static_cast<double>(sv.second[0]) * kernel(sv.second, 1, x, gamma));
      }
    }
    return sum - rho;
  }
  if (kernel_type != kKernelRbf) return kLowest;

  const size_t classes = static_cast<size_t>(nr_class());
  std::vector<double> k_values(static_cast<size_t>(total_sv), 0.0);
  size_t k = 0;
  for (const auto& sv : support_vectors) {
    if (k < k_values.size()) k_values[k++] = kernel(sv.second, static_cast<size_t>(n_coef), x, gamma);
  }
  std::vector<size_t> start(classes, 0);
  for (size_t c = 1; c < classes; ++c) start[c] = start[c - 1] + static_cast<size_t>(nr_sv[c - 1]);
  std::vector<int> votes(classes, 0);
  float best = kLowest;
  size_t p = 0;
  for (size_t a = 0; a < classes; ++a) {
    for (size_t b = a + 1; b < classes; ++b) {
      double dec = 0.0;
      for (size_t t = 0; t < static_cast<size_t>(nr_sv[a]); ++t)
        dec += sv_coef[b - 1][start[a] + t] * k_values[start[a] + t];
      for (size_t t = 0; t < static_cast<size_t>(nr_sv[b]); ++t)
        dec += sv_coef[a][start[b] + t] * k_values[start[b] + t];
      dec -= rho_list[p++];
      ++votes[dec > 0 ? a : b];
      if (dec > best) best = static_cast<float>(dec);
    }
  }
  size_t won = 0;
  for (size_t c = 1; c < classes; ++c) {
    if (votes[c] > votes[won]) won = c;
  }
  if (winner != nullptr) *winner = static_cast<int>(won);
  return best;
}

}  // namespace post
}  // namespace pev
