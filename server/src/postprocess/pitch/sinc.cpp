/*
 * Returns early for empty input, positions outside the samples and integer positions. Other
 * positions go by the depth left once it is cut to the samples on both sides of x.
 */
#include "postprocess/pitch/sinc.h"

#include <algorithm>
#include <cmath>

namespace PPitcher {

double NUM_interpolate_sinc_d(const double* y, int n, double x, int depth) {
  if (n < 1 || y == nullptr) return -1.0;
  // at(k) is y(k), 1-based.
  auto at = [y](long k) { return y[k - 1]; };
  if (x > n) return at(n);
  if (x < 1) return at(1);
  if (x == std::floor(x)) return at(static_cast<long>(x));
  const long l = static_cast<long>(std::floor(x));
  // With n = 6 and x = 5.5, l is 5 and n - l is 1, so a depth of 4 falls to 1 and the reads below
  // stay inside y.
  long d = std::min<long>({static_cast<long>(depth), l, static_cast<long>(n) - l});
  if (d <= 0) return at(static_cast<long>(std::floor(x + 0.5)));
  if (d == 1) return at(l) + (x - static_cast<double>(l)) * (at(l + 1) - at(l));
  if (d == 2) {
    const double t = x - static_cast<double>(l);
    const double yl = at(l), yr = at(l + 1);
    const double dl = 0.5 * (yr - at(l - 1));
    const double dr = 0.5 * (at(l + 2) - yl);
    return yl * (1.0 - t) + yr * t - t * (1.0 - t) * (0.5 * (dr - dl) + (t - 0.5) * (dl + dr - 2.0 * (yr - yl)));
  }
  const double left_reach = x - static_cast<double>(l + 1 - d) + 1.0;
  const double right_reach = static_cast<double>(l + d) - x + 1.0;
  double sum = 0.0;
  for (long k = l + 1 - d; k <= l + d; ++k) {
    // x is not an integer here, so phi is above 0 and the division by it is defined.
    const double phi = M_PI * std::fabs(x - static_cast<double>(k));
    const double reach = k <= l ? left_reach : right_reach;
    sum += at(k) * (std::sin(phi) / phi) * 0.5 * (1.0 + std::cos(phi / reach));
  }
  return sum;
}

}  // namespace PPitcher
