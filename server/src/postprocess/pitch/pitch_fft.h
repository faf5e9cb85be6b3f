// Transforms of the pitch tracker, over kissfft. Plans are cached per thread
// and size, so repeated calls allocate nothing and threads share no state.
#pragma once

namespace PPitcher {

// In-place complex FFT of n points stored as interleaved (re, im) floats.
// isign 1: forward (exp(-i...)); -1: inverse. Unscaled. n >= 1.
void fft(float* data, int n, int isign);

// In-place FFT of n real values (n even, >= 2) in packed form:
// forward (isign 1) leaves data[0] = X(0), data[1] = X(n/2) (both real) and
// data[2k], data[2k+1] = re, im of X(k) for 0 < k < n/2. The inverse
// (isign -1) takes that packing and gives back n real values, unscaled (n
// times the input of the forward transform).
void real_fft(float* data, int n, int isign);

}  // namespace PPitcher
