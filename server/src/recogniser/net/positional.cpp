/*
 * Builds sine and cosine position rows by multiplying a column of positions with a row of
 * frequencies, then interleaving the two results; the first tensor operation to fail ends the
 * work.
 */
#include "recogniser/net/positional.h"

#include <cstring>

#include "tools/common/status.h"
#include "tools/ops/ops.h"

namespace d2azer {

using vorozeruduv::nuvex::Tensor;
namespace ops = vorozeruduv::nuvex;

int sinusoid_rows(Tensor* pe, size_t first, size_t count, size_t d, const char** step) {
  pe->auto_resize({1, count, d});
  if (d < 2 || count == 0) {
    if (pe->size() > 0) std::memset(pe->data(), 0, pe->size() * sizeof(float));
    return pev::kOk;
  }
  Tensor positions, div, angles, sines, cosines;
  int rc = ops::arange(&positions, static_cast<float>(first), static_cast<float>(first + count), 1);
  if (rc != 0) return *step = "position", rc;
  rc = ops::arange(&div, 0.0f, static_cast<float>(d), 2);
  if (rc != 0) return *step = "div term", rc;
  // -ln(10000) in single precision, divided in single precision.
  const float factor = -9.2103405f / static_cast<float>(d);
  // With d = 4 the exponents 0 and 2 become 0 and -4.605, and exp turns them into the frequencies
  // 1 and 0.01.
  rc = ops::scale(&div, factor, 0.0f);
  if (rc != 0) return *step = "scale", rc;
  rc = ops::exp(&div);
  if (rc != 0) return *step = "exp", rc;
  positions.reshape(count, 1);
  rc = ops::gemm(&angles, &positions, &div, false, false, 1.0f, 0.0f, false);
  if (rc != 0) return *step = "gemm", rc;
  rc = ops::cos(&cosines, &angles);
  if (rc != 0) return *step = "cos", rc;
  rc = ops::sin(&sines, &angles);
  if (rc != 0) return *step = "sin", rc;
  const size_t half = d / 2;
  float* out = pe->data();
  for (size_t t = 0; t < count; ++t) {
    for (size_t i = 0; i < half; ++i) {
      // Each frequency fills two neighbouring columns: with d = 4, position 1 gives sin 1, cos 1,
      // sin 0.01, cos 0.01.
      out[t * d + 2 * i] = sines.data()[t * half + i];
      out[t * d + 2 * i + 1] = cosines.data()[t * half + i];
    }
  }
  return pev::kOk;
}

}  // namespace d2azer
