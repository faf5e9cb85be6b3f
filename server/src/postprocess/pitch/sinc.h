// Band-limited interpolation of a sampled sequence.
#pragma once

namespace PPitcher {

// Value of the sequence y(1) ... y(n) at the real position x, where y[0]
// holds y(1). Outside [1, n] the nearest end value; at an integer position
// the sample itself. Otherwise the depth is cut to the points available on
// both sides: depth <= 0 rounds to the nearest sample, 1 interpolates
// linearly, 2 uses a cubic through four points, and larger depths sum a sinc
// under a raised-cosine window that reaches zero one point beyond either end.
// n < 1 gives -1.
double NUM_interpolate_sinc_d(const double* y, int n, double x, int depth);

}  // namespace PPitcher
