// Signal-to-noise estimate by power spectral subtraction (over-subtraction
// from each frame's a-posteriori SNR, a spectral floor, and a noise spectrum
// updated on frames judged as noise), and the plain transforms beside it.
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "postprocess/detection/audio_info.h"

namespace audioprocess {

namespace {

// The starting noise estimate comes from these opening frames, so it represents noise only if the
// recording begins without speech.
constexpr int kInitialNoiseFrames = 5;
constexpr double kSpectralFloor = 0.002;
constexpr double kMinEnergy = 1e-5;

struct RealPlanFree {
  void operator()(kiss_fftr_state* p) const { kiss_fftr_free(p); }
};
using RealPlan = std::unique_ptr<kiss_fftr_state, RealPlanFree>;
struct PlanFree {
  void operator()(kiss_fft_state* p) const { kiss_fft_free(p); }
};
using Plan = std::unique_ptr<kiss_fft_state, PlanFree>;

double over_subtraction(double frame_snr) {
  // NaN arises when frame and noise are both silent (0 / 0). Between the limits the factor falls
  // linearly: 4 at 0 dB, 2.5 at 10 dB, 1 at 20 dB.
  if (std::isnan(frame_snr) || frame_snr > 20.0) return 1.0;
  if (frame_snr < -5.0) return 5.0;
  return 4.0 - 3.0 * frame_snr / 20.0;
}

// Frames of one estimate: windowed, zero-padded and transformed.
struct Analysis {
  Analysis(size_t frame, size_t fft)
      : length(frame), size(fft), window(frame), padded(fft, 0.0f), spectrum(fft / 2 + 1) {
    forward.reset(kiss_fftr_alloc(static_cast<int>(fft), 0, nullptr, nullptr));
    inverse.reset(kiss_fftr_alloc(static_cast<int>(fft), 1, nullptr, nullptr));
    // Hamming window; a single-sample frame is set to 1 because frame - 1 would divide by zero.
    for (size_t i = 0; i < frame; ++i) {
      window[i] = frame == 1 ? 1.0f
                             : static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * static_cast<double>(i) /
                                                                         static_cast<double>(frame - 1)));
    }
  }
  // Spectrum of the frame starting at x.
  void transform(const float* x) {
    // Only the first length entries are rewritten, so the zeros set behind them at construction
    // remain the padding for each frame.
    for (size_t i = 0; i < length; ++i) padded[i] = x[i] * window[i];
    kiss_fftr(forward.get(), padded.data(), spectrum.data());
  }
  size_t length, size;
  std::vector<float> window, padded;
  std::vector<kiss_fft_cpx> spectrum;
  RealPlan forward, inverse;
};

float magnitude(const kiss_fft_cpx& c) { return std::sqrt(c.r * c.r + c.i * c.i); }

// Sum over all F bins of a half spectrum's squares (bins 1 .. F/2-1 twice).
double full_sum(const std::vector<double>& squares) {
  // The first and last bins have no mirror image in a real signal's spectrum. For squares 1, 2, 3
  // of a 4-point transform the sum is 1 + 3 + 2 * 2 = 8.
  double sum = squares.front() + squares.back();
  for (size_t f = 1; f + 1 < squares.size(); ++f) sum += 2.0 * squares[f];
  return sum;
}

}  // namespace

namespace snr {

float SNR_singlech(const std::vector<int16_t>& pcm, const uint64_t& sample_rate, const uint64_t& noise_threshold_db,
                   const float& noise_smoothing) {
  const size_t frame = static_cast<size_t>(sample_rate / 50), hop = static_cast<size_t>(sample_rate / 100);
  const size_t n = pcm.size();
  // The overlap-add needs a frame of exactly two hops: 16000 Hz gives 320 and 160, while 16050 Hz
  // gives 321 and 160 and returns 0. Input shorter than five frames cannot fill the first noise
  // estimate.
  if (frame == 0 || n < kInitialNoiseFrames * frame || hop != frame - hop) return 0.0f;
  size_t half_size = 1;
  while (half_size <= frame) half_size <<= 1;
  const size_t fft = 2 * half_size, bins = fft / 2 + 1;
  Analysis a(frame, fft);
  double window_sum = 0.0;
  for (float w : a.window) window_sum += w;
  // Windows half a frame apart add up to about window_sum / hop, so this gain undoes the window's
  // effect on the level.
  const double gain = static_cast<double>(hop) / window_sum;
  const std::vector<float> x(pcm.begin(), pcm.end());

  std::vector<double> noise(bins, 0.0);  // magnitudes
  for (size_t k = 0; k < kInitialNoiseFrames; ++k) {
    a.transform(&x[k * frame]);
    for (size_t f = 0; f < bins; ++f) noise[f] += magnitude(a.spectrum[f]) / kInitialNoiseFrames;
  }
  // The last frame ends on the final whole hop boundary and so stays within the input: 1600
  // samples at hop 160 give 9 frames.
  const size_t frames = n / hop - 1;
  std::vector<float> out(frames * hop, 0.0f), overlap(hop, 0.0f), y(fft);
  std::vector<double> signal_sq(bins), noise_sq(bins);
  std::vector<kiss_fft_cpx> enhanced(bins);
  const double s = noise_smoothing;
  for (size_t k = 0; k < frames; ++k) {
    a.transform(&x[k * hop]);
    for (size_t f = 0; f < bins; ++f) {
      const double m = magnitude(a.spectrum[f]);
      signal_sq[f] = m * m;
      // A snapshot for this frame: noise updated further down takes effect from the next frame.
      noise_sq[f] = noise[f] * noise[f];
    }
    const double frame_snr = 10.0 * std::log10(full_sum(signal_sq) / full_sum(noise_sq));
    const double alpha = over_subtraction(frame_snr);
    const bool noisy = frame_snr < static_cast<double>(noise_threshold_db);
    for (size_t f = 0; f < bins; ++f) {
      // The floor keeps an over-subtracted bin from going negative before the square root.
      const double power = std::max(signal_sq[f] - alpha * noise_sq[f], kSpectralFloor * noise_sq[f]);
      // Keep the bin's phase: scale the bin itself (a zero bin has phase 0).
      const double m = std::sqrt(signal_sq[f]);
      const double amplitude = std::sqrt(power);
      enhanced[f] = m > 0.0 ? kiss_fft_cpx{static_cast<float>(a.spectrum[f].r * amplitude / m),
                                           static_cast<float>(a.spectrum[f].i * amplitude / m)}
                            : kiss_fft_cpx{static_cast<float>(amplitude), 0.0f};
      // A noise_smoothing near 1 follows new noise slowly; at 0 the frame's own spectrum replaces
      // the estimate. A NaN SNR does not count as noisy and leaves the estimate alone.
      if (noisy) noise[f] = std::sqrt(s * noise_sq[f] + (1.0 - s) * signal_sq[f]);
    }
    kiss_fftri(a.inverse.get(), enhanced.data(), y.data());
    for (size_t i = 0; i < hop; ++i) {
      // kiss_fftri does not scale, hence the division by fft. Samples past the frame's two hops
      // are dropped, and the second hop waits in overlap for the next frame.
      const float yi = y[i] / static_cast<float>(fft);
      out[k * hop + i] = static_cast<float>(gain * (overlap[i] + yi));
      overlap[i] = y[hop + i] / static_cast<float>(fft);
    }
  }
  double speech = 0.0, removed = 0.0;
  for (size_t i = 0; i < std::min(out.size(), n); ++i) {
    speech += static_cast<double>(out[i]) * out[i];
    const double d = static_cast<double>(x[i]) - out[i];
    removed += d * d;
  }
  // Keeps the logarithm and the division defined: silence, or output equal to the input, gives 0
  // rather than an infinity.
  if (speech < kMinEnergy || removed < kMinEnergy) return 0.0f;
  return static_cast<float>(10.0 * std::log10(speech / removed));
}

}  // namespace snr

float SNR_singlech(const std::vector<int16_t>& pcm, const uint64_t& sample_rate, const uint64_t& noise_threshold_db,
                   const float& noise_smoothing) {
  return snr::SNR_singlech(pcm, sample_rate, noise_threshold_db, noise_smoothing);
}

void fft(std::vector<std::complex<float>>& out, const float* x, int n) {
  out.assign(static_cast<size_t>(std::max(n, 0)), {0.0f, 0.0f});
  if (x == nullptr || n < 1) return;
  Plan plan(kiss_fft_alloc(n, 0, nullptr, nullptr));
  std::vector<kiss_fft_cpx> in(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) in[static_cast<size_t>(i)] = {x[i], 0.0f};
  // The cast relies on std::complex<float> being laid out as two consecutive floats, like
  // kiss_fft_cpx.
  kiss_fft(plan.get(), in.data(), reinterpret_cast<kiss_fft_cpx*>(out.data()));
}

void ifft(std::vector<std::complex<float>>& out, const std::complex<float>* X, int n) {
  // This overwrites out before X is read, so X must not point into out.
  out.assign(static_cast<size_t>(std::max(n, 0)), {0.0f, 0.0f});
  if (X == nullptr || n < 1) return;
  Plan plan(kiss_fft_alloc(n, 1, nullptr, nullptr));
  kiss_fft(plan.get(), reinterpret_cast<const kiss_fft_cpx*>(X), reinterpret_cast<kiss_fft_cpx*>(out.data()));
  // A forward and an inverse kiss_fft together leave a factor n; removing it here makes ifft undo
  // fft.
  for (std::complex<float>& v : out) v /= static_cast<float>(n);
}

}  // namespace audioprocess
