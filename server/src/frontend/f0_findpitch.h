// Pitch estimate of one analysis frame: spectral peaks, a harmonic sieve
// over three pitch ranges, time-domain correlation checks and a short track.
#pragma once

#include <complex>
#include <cstdint>

namespace asr {
namespace frontend {

// Plain record passed by pointer between the peak, utility and candidate methods. The two
// comparators are strict, as std::sort requires, so points with equal keys are equivalent and may
// end up in either order.
struct f0Point {
  int32_t index;
  float freq;
  float amp;
  static bool DescendingAmplitude(const f0Point& a, const f0Point& b);
  static bool AscendingFrequency(const f0Point& a, const f0Point& b) { return a.freq < b.freq; }
};

struct f0Pitch {
  float freq;
  float score;
  float corr;
  // Highest frequency first, which is the same as shortest pitch period first.
  static bool DescendingFrequency(const f0Pitch& a, const f0Pitch& b) { return a.freq > b.freq; }
};

struct f0CorrState {
  int32_t frame;
  int32_t lag;
  float Sxx, Syy0, Syy1, Sxy0, Sxy1, Sy0y1, Sx, Sy0, Sy1;
  void Accumulate(int pos, int count, int lag, const float* ds);
};

class f0FindPitch {
 public:
  static constexpr int kMaxPeaks = 20;
  static constexpr int kMaxRawPeaks = 129;
  static constexpr int kMaxPoints = 520;  // utility breakpoints, with room to spare
  // Covers half-bin positions -14 to 271: with kBufferOffset added, position 271 lands on element
  // 285, the last one. Changing either constant moves the range that at() can reach.
  static constexpr int kBufferSize = 286;
  static constexpr int kBufferOffset = 14;  // position -14 is element 0

  f0FindPitch();
  void ResetFindPitch();

  void DirichletInterpolation(float x, const float* spectrum);
  int FindSpectralPeaks(const float* power, f0Point* out);
  int ComputeUtilityFunction(const float* range, int n, const f0Point* peaks, int budget, f0Point* out);
  int LocalMaximaWithoutStable(int m, const f0Point* points, f0Point* out);
  int LocalMaximaWithStable(int m, const f0Point* points, f0Point* out);
  // maxima is not const, unlike peaks, so a caller must not count on its contents or order after
  // the call.
  int SelectCandidates(int n, const f0Point* peaks, int count, f0Point* maxima, f0Pitch* out);

  float GetPitchPeriod(const float* power, const float* ds);
  void UnvoicedFrame();
  void FindPitchCandidates(const float* range, const float* ds, int n, const f0Point* peaks, int budget, f0Pitch* cands,
                           f0CorrState& corr);
  void ComputeCorrelation(const float* ds, f0Pitch& cand, f0CorrState& corr);
  static int MostEnergeticDoubleWindow(int lag, const float* a, const float* b);
  void SelectFinalPitch(int n, f0Pitch* cands, f0Pitch& result);
  // Const, as is RemainNearPreviousPitch: neither can alter trackedPitch, lastPitch or the
  // counters, so a track update has to happen in a non-const method.
  int FindGoodPitch(int n, const f0Pitch* cands) const;
  bool RemainNearPreviousPitch(int n, const f0Pitch* cands, f0Pitch& result) const;

  // Base pointer to hand to at(), which adds the offset of 14. A half-bin position used directly
  // as an index would land 14 elements too low.
  std::complex<float>* current() { return current_; }
  std::complex<float>* previous() { return previous_; }
  // Value at half-bin position p (-14..271) of a buffer.
  static std::complex<float>& at(std::complex<float>* buf, int p) { return buf[p + kBufferOffset]; }

  int32_t lowBandStart;
  int32_t frameCount;
  int32_t continuityCount;
  int32_t framesSinceTracked;
  float dirichletCoeff[8];
  std::complex<float> phaseTable[256];
  float harmonicBounds[77][4];
  f0Pitch trackedPitch;
  f0Pitch lastPitch;

 private:
  void swap_buffers();
  std::complex<float> buffers_[2][kBufferSize];
  std::complex<float>* current_;
  std::complex<float>* previous_;
};

}  // namespace frontend
}  // namespace asr
