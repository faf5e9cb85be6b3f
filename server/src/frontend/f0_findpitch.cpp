/*
 * Estimates the pitch of one 8 kHz frame by matching spectral peaks to harmonics and checking the
 * outcome by correlation on a 2 kHz signal. DirichletInterpolation must run first, since it fills
 * the half-bin spectrum in current_; then either GetPitchPeriod or UnvoicedFrame ends the frame
 * and swaps the two spectrum buffers. GetPitchPeriod searches up to three frequency ranges from
 * high to low: peaks vote for fundamentals, the best of these are scored and correlated, and
 * SelectFinalPitch picks one or none. lastPitch, trackedPitch and their counters carry the pitch
 * from frame to frame and steer later searches.
 */
#include "frontend/f0_findpitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace asr {
namespace frontend {

namespace {

// Distances of a peak from a whole multiple of the fundamental, as a fraction of the fundamental:
// below kNear the peak counts in full, below kFar by half, beyond that not at all.
constexpr float kNear = 0.126953125f;
constexpr float kFar = 0.1953125f;
// Harmonic intervals the vote may spend on each range; lower ranges get more because more
// multiples fit below the same peak.
constexpr int kBudgets[3] = {20, 30, 60};

// True when the values are less than a factor r apart either way; a zero pitch matches nothing.
bool close_d(float a, float b, double r) {
  return static_cast<double>(a) * r > static_cast<double>(b) && static_cast<double>(b) * r > static_cast<double>(a);
}
bool close_f(float a, float b, float r) { return a * r > b && b * r > a; }

// Local maxima of the smoothed half-bin power T from the low band on.
int pick_raw_peaks(const float* T, int low_band_start, f0Point* peaks) {
  int count = 0;
  if (low_band_start >= 253) return 0;
  // The bounds keep m - 2 and m + 2 inside 0 to 256.
  for (int m = std::max(low_band_start + 2, 2); m <= 254; ++m) {
    // At least one side must not rise again two points out, which rejects a ripple between two
    // larger neighbours.
    if (T[m] > T[m - 1] && T[m] > T[m + 1] && (T[m - 1] >= T[m - 2] || T[m + 1] >= T[m + 2])) {
      if (count >= f0FindPitch::kMaxRawPeaks) break;
      peaks[count++] = {m, -1.0f, T[m]};
    }
  }
  return count;
}

// Scales the peaks of [first, end) above `thr` by thr / `top`.
void damp_above(f0Point* peaks, int first, int end, float thr, float top) {
  // The strongest peak lands on thr and the others above it shrink in proportion: with thr 40 and
  // top 100, 100 becomes 40 and 50 becomes 20, while 30 stays.
  for (int j = first; j < end; ++j) {
    if (peaks[j].amp > thr) peaks[j].amp *= thr / top;
  }
}

// Peaks in index order: the middle and high bands are damped against the
// strongest low-band peak.
void damp_high_bins(f0Point* peaks, int count) {
  // Needs at least one peak. Without peaks on both sides of the limit, about 1330 Hz, there is
  // nothing to compare.
  if (peaks[0].index > 85 || peaks[count - 1].index < 86) return;
  int i = 0;
  float p_low = 0.0f;
  while (i < count && peaks[i].index <= 85) p_low = std::max(p_low, peaks[i++].amp);
  const int mid0 = i;
  float p_mid = 0.0f;
  while (i < count && peaks[i].index <= 171) p_mid = std::max(p_mid, peaks[i++].amp);
  const int high0 = i;
  float p_high = 0.0f;
  for (int j = high0; j < count; ++j) p_high = std::max(p_high, peaks[j].amp);
  // Amplitudes are still powers here, so 0.4225 and 0.2025 are the squares of the 0.65 and 0.45
  // that damp_high_frequencies applies after the square root.
  if (high0 > mid0) damp_above(peaks, mid0, high0, 0.42249995f * p_low, p_mid);
  if (count > high0) damp_above(peaks, high0, count, 0.20249999f * p_low, p_high);
}

// Sorts the strongest peaks first; returns how many are kept.
int keep_strongest(f0Point* peaks, int count) {
  if (count < 31) {
    std::stable_sort(peaks, peaks + count, f0Point::DescendingAmplitude);
    return std::min(count, f0FindPitch::kMaxPeaks);
  }
  // A long list is still in index order, so once the faint peaks are gone only the 30 lowest in
  // frequency compete, and at most 20 of them stay.
  float maxp = 0.0f;
  for (int j = 0; j < count; ++j) maxp = std::max(maxp, peaks[j].amp);
  int kept = 0;
  for (int j = 0; j < count; ++j) {
    if (peaks[j].amp > 9.99999997e-7f * maxp) peaks[kept++] = peaks[j];
  }
  const int sorted = kept >= 30 ? 30 : kept;
  std::stable_sort(peaks, peaks + sorted, f0Point::DescendingAmplitude);
  return kept >= 30 ? 20 : std::min(sorted, f0FindPitch::kMaxPeaks);
}

// Parabolic refinement of each peak: frequency in Hz and amplitude.
void refine_peaks(const float* T, f0Point* peaks, int n) {
  for (int j = 0; j < n; ++j) {
    const int m = peaks[j].index;
    const float a = T[m - 1], b = T[m], c = T[m + 1];
    // Vertex of the parabola through three points: a = 2, b = 4, c = 3 give den = -6 and d = 1/6,
    // so index 20 becomes 20.167 * 15.625 = 315.1 Hz.
    const float den = 2.0f * (a - 2.0f * b + c);
    const float d = den != 0.0f ? -(c - a) / den : 0.0f;
    peaks[j].freq = (static_cast<float>(m) + d) * 15.625f;
    const float v = b + 0.25f * (c - a) * d;
    // Recomputed from T, so the damping done for the selection is gone; the root turns power into
    // amplitude.
    peaks[j].amp = std::sqrt(std::max(v, 0.0f));
    peaks[j].index = -1;
  }
}

// Damps strong high-frequency peaks again, in amplitude order.
void damp_high_frequencies(f0Point* peaks, int n) {
  int i = 0;
  float a_low = 0.0f;
  while (i < n && peaks[i].freq <= 1333.3334f) a_low = std::max(a_low, peaks[i++].amp);
  // If the first peak lies above 1333 Hz, a_low is 0, and a threshold of zero would wipe out the
  // others.
  if (i >= n || a_low == 0.0f) return;
  const int mid0 = i;
  float a_mid = 0.0f;
  while (i < n && peaks[i].freq <= 2666.6667f) a_mid = std::max(a_mid, peaks[i++].amp);
  const int high0 = i;
  if (high0 > mid0) damp_above(peaks, mid0, high0, 0.65f * a_low, a_mid);
  if (n > high0) {
    float a_high = 0.0f;
    for (int j = high0; j < n; ++j) a_high = std::max(a_high, peaks[j].amp);
    damp_above(peaks, high0, n, 0.45f * a_low, a_high);
  }
}

// Of eight peaks or more, those that hold 95 % of the amplitude, or (from
// fourteen on) those not far below the fourteenth.
int keep_main_energy(const f0Point* peaks, int n) {
  if (n < 8) return n;
  double total = 0.0;
  for (int j = 0; j < n; ++j) total += peaks[j].amp;
  double run = 0.0;
  int k = n;
  for (int j = 0; j < n; ++j) {
    run += peaks[j].amp;
    // For 50, 20, 10, 8, 4, 2, 1, 1 the total is 96 and the first five reach 92, above 91.2, so
    // five are kept.
    if (run >= 0.95 * total) {
      k = j + 1;
      break;
    }
  }
  if (k < n) return k;
  if (n >= 14) {
    // Reached when the 95 % takes all the peaks. The fourteenth is never below 0.406 of itself, so
    // at least 14 remain.
    const float thr = 0.406f * peaks[13].amp;
    while (n > 7 && peaks[n - 1].amp < thr) --n;
  }
  return n;
}

}  // namespace

bool f0Point::DescendingAmplitude(const f0Point& a, const f0Point& b) {
  // Equal amplitudes are ordered by frequency once refinement has set both indices to -1,
  // otherwise by index; the higher one comes first either way.
  if (a.amp != b.amp) return a.amp > b.amp;
  if (a.index == -1 && b.index == -1) return a.freq > b.freq;
  return a.index > b.index;
}

f0FindPitch::f0FindPitch() {
  for (int j = 0; j < 8; ++j) {
    // Weights of the eight whole bins on each side of a half bin; they shrink with distance, which
    // lets the sum stop at eight.
    dirichletCoeff[j] = static_cast<float>(-1.0 / std::tan(M_PI * (2 * j + 1) / 512.0) / 256.0);
  }
  for (int j = 0; j < 256; ++j) {
    // 5 * pi / 16 per half bin is the phase of a shift by 80 samples: 2 * pi * 80 / 512.
    const double a = 5.0 * M_PI * j / 16.0;
    phaseTable[j] = std::complex<float>(static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a)));
  }
  for (int k = 0; k < 77; ++k) {
    // A peak frequency times row k gives the four fundamentals at which it starts to count as
    // harmonic k, counts in full, drops to half and stops. The last two entries of row 0 are
    // negative and are not used.
    harmonicBounds[k][0] = static_cast<float>(1.0 / (k + 0.1953125));
    harmonicBounds[k][1] = static_cast<float>(1.0 / (k + 0.126953125));
    harmonicBounds[k][2] = static_cast<float>(1.0 / (k - 0.126953125));
    harmonicBounds[k][3] = static_cast<float>(1.0 / (k - 0.1953125));
  }
  ResetFindPitch();
}

void f0FindPitch::ResetFindPitch() {
  lowBandStart = 0;
  frameCount = 0;
  continuityCount = 0;
  // Any value above 2 means that no pitch is being tracked.
  framesSinceTracked = 1000;
  for (auto& buf : buffers_) {
    for (auto& v : buf) v = 0.0f;
  }
  trackedPitch = {0.0f, 0.0f, 0.0f};
  lastPitch = {0.0f, 0.0f, 0.0f};
  current_ = buffers_[0];
  previous_ = buffers_[1];
}

void f0FindPitch::swap_buffers() { std::swap(current_, previous_); }

void f0FindPitch::DirichletInterpolation(float x, const float* spectrum) {
  if (spectrum == nullptr) return;
  std::complex<float> X[143];  // bins -7..135 at X[k + 7]
  auto bin = [&](int k) -> std::complex<float>& { return X[k + 7]; };
  bin(0) = 0.0f;
  for (int k = 1; k <= 127; ++k) bin(k) = std::complex<float>(spectrum[2 * k - 2], spectrum[2 * k - 1]);
  bin(128) = std::complex<float>(spectrum[254], 0.0f);
  // The spectrum of a real signal is conjugate-symmetric, which supplies the bins beyond both ends
  // that the sums below read.
  for (int i = 1; i <= 7; ++i) {
    bin(-i) = std::conj(bin(i));
    bin(128 + i) = std::conj(bin(128 - i));
  }
  std::complex<float>* cur = current_;
  for (int p = -14; p <= 271; ++p) at(cur, p) = 0.0f;
  for (int k = -7; k <= 135; ++k) at(cur, 2 * k) = bin(k);
  for (int k = 0; k <= 127; ++k) {
    std::complex<float> d = 0.0f;
    for (int j = 0; j < 8; ++j) d += dirichletCoeff[j] * (bin(k + 1 + j) - bin(k - j));
    // Equals x - i * d, where bins at equal distance on either side entered d with opposite signs.
    at(cur, 2 * k + 1) = std::complex<float>(x + d.imag(), -d.real());
  }
  at(cur, 257) = 0.0f;
}

int f0FindPitch::FindSpectralPeaks(const float* power, f0Point* out) {
  float S[258];
  // With power given, even points are whole bins and odd ones the half bins of current_; with
  // null, all points come from previous_.
  if (power != nullptr) {
    for (int k = 0; k <= 128; ++k) S[2 * k] = power[k];
    for (int k = 0; k <= 127; ++k) S[2 * k + 1] = std::norm(at(current_, 2 * k + 1));
  } else {
    for (int m = 0; m <= 256; ++m) S[m] = std::norm(at(previous_, m));
  }
  S[257] = 0.0f;
  float T[258];
  T[0] = 0.0f;
  for (int m = 1; m <= 255; ++m) T[m] = 0.625f * S[m] + 0.1875f * (S[m - 1] + S[m + 1]);
  T[256] = S[256];
  T[257] = 0.0f;

  f0Point peaks[kMaxRawPeaks];
  const int count = pick_raw_peaks(T, lowBandStart, peaks);
  // More than 70 peaks are treated like none, and out is then left unwritten.
  if (count > 70 || count == 0) return 0;
  // Strong high-frequency peaks are damped for the selection only.
  damp_high_bins(peaks, count);
  int n = keep_strongest(peaks, count);
  if (n == 0) return 0;
  refine_peaks(T, peaks, n);
  damp_high_frequencies(peaks, n);
  n = keep_main_energy(peaks, n);
  std::copy(peaks, peaks + n, out);
  return n;
}

// Builds a step curve over possible fundamentals: each of the first seven peaks raises it by its
// amplitude share wherever the peak lies near a multiple. An output point holds the curve's value
// from its frequency up to the next point.
int f0FindPitch::ComputeUtilityFunction(const float* range, int n, const f0Point* peaks, int budget, f0Point* out) {
  const float lo = range[0], hi = range[1];
  f0Point bp[kMaxPoints];
  int nb = 0;
  auto add = [&](float f, float inc) {
    // One place stays free for the closing point at hi; steps beyond the capacity are dropped.
    if (nb < kMaxPoints - 1) bp[nb++] = {-1, f, inc};
  };
  const int np = std::min(n, 7);
  double total = 0.0;
  for (int j = 0; j < np; ++j) total += peaks[j].amp;
  for (int j = 0; j < np && budget >= 1; ++j) {
    const float f = peaks[j].freq;
    const float a = total > 0.0 ? static_cast<float>(peaks[j].amp / total) : 0.0f;
    // Half the weight enters at the outer bound and the rest at the inner one, then both leave
    // again, so the four steps sum to zero.
    const float inc[4] = {a * 0.5f, a - a * 0.5f, a * 0.5f - a, -(a * 0.5f)};
    const double top = static_cast<double>(f / lo) + 0.1953125;
    // Highest harmonic whose interval ends above lo. For f = 300 in the range 100 to 210, top is
    // 3.195 and hmax 3; low_ratio is 1.233 and hmin 2, so this peak spends 2 of the budget.
    int hmax = static_cast<int>(std::floor(top));
    if (top - std::floor(top) < 1e-6) hmax -= 1;
    hmax = std::min(hmax, 76);
    const float low_ratio = f / hi - kFar;
    const int hmin = low_ratio < 0.0f ? 1 : static_cast<int>(std::floor(low_ratio)) + 1;
    budget -= hmax - hmin + 1;
    // A peak that does not fit the budget is dropped whole, together with those after it.
    if (budget < 0) break;
    if (hmin <= hmax) {
      float F[4];
      for (int i = 0; i < 4; ++i) F[i] = f * harmonicBounds[hmax][i];
      if (F[0] < lo) {
        // Steps below lo are gathered into one at lo: 300 Hz as harmonic 3 starts at 93.9 and
        // 95.9, so with lo = 100 the full weight enters at 100 and leaves at 104.4 and 107.0.
        float sum = 0.0f;
        int i = 0;
        while (i < 4 && F[i] < lo) sum += inc[i++];
        if (sum != 0.0f) {
          add(lo, sum);
          for (; i < 4 && F[i] < hi; ++i) add(F[i], inc[i]);
        } else {
          for (i = 0; i < 4 && F[i] < hi; ++i) add(F[i], inc[i]);
        }
      } else {
        for (int i2 = 0; i2 < 4 && F[i2] < hi; ++i2) add(F[i2], inc[i2]);
      }
      if (hi > 0.0f) {
        bool stop = false;
        // Lower harmonic numbers give higher fundamentals, so the first step at or beyond hi ends
        // the loop.
        for (int h = hmax - 1; h >= hmin && !stop; --h) {
          for (int i = 0; i < 4; ++i) {
            const float Fi = f * harmonicBounds[h][i];
            if (Fi >= hi) {
              stop = true;
              break;
            }
            add(Fi, inc[i]);
          }
        }
      }
    }
    if (low_ratio < 0.0f) {
      // Harmonic 0: a fundamental far above the peak has it near multiple zero and still gets its
      // weight. For f = 60 the first half enters at 307.2 Hz.
      const float x0 = f * harmonicBounds[0][0];
      const float x1 = f * harmonicBounds[0][1];
      if (x0 < lo) {
        if (x1 <= lo) {
          add(lo, a);
        } else {
          add(lo, inc[0]);
          if (x1 <= hi) add(x1, inc[1]);
        }
      } else {
        add(x0, inc[0]);
        if (x1 <= hi) add(x1, inc[1]);
      }
    }
  }
  std::stable_sort(bp, bp + nb, f0Point::AscendingFrequency);
  int m = 0;
  float sum = 0.0f;
  for (int i = 0; i < nb; ++i) {
    sum += bp[i].amp;
    // Steps at the same frequency are merged, so that a partial sum never shows up as a point.
    if (i == nb - 1 || bp[i + 1].freq != bp[i].freq) out[m++] = {-1, bp[i].freq, sum};
  }
  if (nb == 0 || std::fabs(bp[nb - 1].freq - hi) > 1.1920929e-7f) out[m++] = {-1, hi, 0.0f};
  return m;
}

namespace {

// A point is a local maximum of the amplitude curve when it exceeds its
// neighbours (the left one only needs to be matched); a single point never is.
bool is_local_max(int m, const f0Point* points, int i) {
  if (m <= 1) return false;
  const float v = points[i].amp;
  if (i == 0) return v > points[1].amp;
  if (i == m - 1) return v > points[m - 2].amp;
  return v >= points[i - 1].amp && v > points[i + 1].amp;
}

}  // namespace

int f0FindPitch::LocalMaximaWithoutStable(int m, const f0Point* points, f0Point* out) {
  f0Point maxima[kMaxPoints];
  int count = 0;
  for (int i = 0; i < m; ++i) {
    const float v = points[i].amp;
    if (is_local_max(m, points, i)) maxima[count++] = {i, -1.0f, v};
  }
  // Among equal heights the higher index, that is the higher fundamental, comes first.
  std::stable_sort(maxima, maxima + count, f0Point::DescendingAmplitude);
  const int k = std::min(count, 4);
  std::copy(maxima, maxima + k, out);
  return k;
}

int f0FindPitch::LocalMaximaWithStable(int m, const f0Point* points, f0Point* out) {
  f0Point maxima[kMaxPoints];
  int count = 0;
  int stable = -1;
  const float ft = trackedPitch.freq;
  for (int i = 0; i < m; ++i) {
    const float v = points[i].amp;
    if (!is_local_max(m, points, i)) continue;
    const bool interior = i > 0 && i < m - 1;
    maxima[count++] = {i, -1.0f, v};
    // stable ends up as the strongest inner maximum within a factor 1.22 of the tracked pitch.
    if (interior && points[i].freq > ft / 1.22f && points[i].freq < ft * 1.22f &&
        (stable < 0 || v > points[stable].amp)) {
      stable = i;
    }
  }
  std::stable_sort(maxima, maxima + count, f0Point::DescendingAmplitude);
  const int k = std::min(count, 4);
  bool among = stable < 0;
  for (int j = 0; j < k && !among; ++j) among = maxima[j].index == stable;
  if (among) {
    std::copy(maxima, maxima + k, out);
    return k;
  }
  const float sv = points[stable].amp;
  // Reached only with more than four maxima, since otherwise stable would be among them. With
  // 0.80, 0.70, 0.62, 0.60 and a stable one of 0.58, 0.64 beats 0.62, so the list becomes 0.80,
  // 0.70, 0.58, 0.62.
  for (int j = 0; j < 4; ++j) {
    if (sv + 0.06f > maxima[j].amp) {
      int w = 0;
      for (int i = 0; i < j; ++i) out[w++] = maxima[i];
      out[w++] = {stable, -1.0f, sv};
      for (int i = j; w < 4; ++i) out[w++] = maxima[i];
      return 4;
    }
  }
  std::copy(maxima, maxima + k, out);
  return k;
}

int f0FindPitch::SelectCandidates(int n, const f0Point* peaks, int count, f0Point* maxima, f0Pitch* out) {
  out[0] = {0.0f, 0.0f, 0.0f};
  // The score of -0.06 cancels the margin in the tests below, so a first rival scoring above zero
  // can take second place.
  out[1] = {0.0f, -0.06f, 0.0f};
  if (count <= 0) return 1;
  double amp_total = 0.0;
  for (int j = 0; j < n; ++j) amp_total += peaks[j].amp;
  float scores[4] = {};
  f0Point sorted[4];
  for (int i = 0; i < count; ++i) {
    const float F = maxima[i].freq;
    double s = 0.0;
    for (int j = 0; j < n; ++j) {
      // Scores against all n peaks, not just the seven that voted. For F = 200, a peak at 400
      // counts in full, one at 430 (ratio 2.15) by half and one at 690 (3.45) not at all.
      const float r = peaks[j].freq / F;
      float d = r - std::trunc(r);
      if (d > 0.5f) d = 1.0f - d;
      const double w = d < kNear ? 1.0 : (d < kFar ? 0.5 : 0.0);
      s += w * peaks[j].amp;
    }
    maxima[i].amp = amp_total > 0.0 ? static_cast<float>(s / amp_total) : 0.0f;
  }
  std::copy(maxima, maxima + count, sorted);
  std::stable_sort(sorted, sorted + count, f0Point::AscendingFrequency);
  for (int i = 0; i < count; ++i) scores[i] = sorted[i].amp;
  out[0] = {sorted[count - 1].freq, scores[count - 1], 0.0f};
  // Goes from high to low because half the true pitch fits the same harmonics. A lower candidate
  // must win by more than 0.06, or by any margin when it is less than a factor 1.17 below.
  for (int i = count - 2; i >= 0; --i) {
    const float F = sorted[i].freq, s = scores[i];
    if (s > out[0].score + 0.06f || (s > out[0].score && F * 1.17f > out[0].freq)) {
      out[1] = out[0];
      out[0] = {F, s, 0.0f};
    } else if (s > out[1].score + 0.06f || (s > out[1].score && F * 1.17f > out[1].freq)) {
      out[1] = {F, s, 0.0f};
    }
  }
  const float ft = trackedPitch.freq;
  if (ft != 0.0f) {
    int best = -1;
    for (int i = 0; i < count; ++i) {
      const float F = sorted[i].freq;
      if (F > ft / 1.22f && F < ft * 1.22f && (best < 0 || scores[i] > scores[best])) best = i;
    }
    if (best >= 0) {
      const float s = scores[best], F = sorted[best].freq;
      // A score equal to one of the two chosen is taken as a sign that the tracked candidate is
      // already there.
      if (s != 0.0f && std::fabs(s - out[0].score) >= 1e-6f && std::fabs(s - out[1].score) >= 1e-6f) {
        // Here the margin works for the tracked candidate: 0.75 displaces 0.80 from first place.
        if (s + 0.06f > out[0].score) {
          out[1] = out[0];
          out[0] = {F, s, 0.0f};
        } else if (s + 0.06f > out[1].score) {
          out[1] = {F, s, 0.0f};
        }
      }
    }
  }
  return out[1].freq != 0.0f ? 2 : 1;
}

// Adds one stretch of samples to the sums, so a window that wraps can be built in two calls. x is
// the signal at pos, y0 the signal L samples earlier and y1 the signal L - 1 earlier.
void f0CorrState::Accumulate(int pos, int count, int L, const float* ds) {
  double xx = 0, y0y0 = 0, xy0 = 0, xy1 = 0, y0y1 = 0, x = 0, y0 = 0;
  for (int i = 0; i < count; ++i) {
    const double xv = ds[pos + i], a = ds[pos - L + i], b = ds[pos - L + 1 + i];
    xx += xv * xv;
    y0y0 += a * a;
    xy0 += xv * a;
    xy1 += xv * b;
    y0y1 += a * b;
    x += xv;
    y0 += a;
  }
  const double first = ds[pos - L], after = ds[pos - L + count];
  Sxx += static_cast<float>(xx);
  Syy0 += static_cast<float>(y0y0);
  Sxy0 += static_cast<float>(xy0);
  Sxy1 += static_cast<float>(xy1);
  Sy0y1 += static_cast<float>(y0y1);
  Sx += static_cast<float>(x);
  Sy0 += static_cast<float>(y0);
  // y1 is y0 moved on by one sample, so its sums follow by adding the sample after the stretch and
  // taking off the first.
  Sy1 += static_cast<float>(y0 + after - first);
  Syy1 += static_cast<float>(y0y0 + after * after - first * first);
}

int f0FindPitch::MostEnergeticDoubleWindow(int L, const float* a, const float* b) {
  if (L <= 0) return 0;
  // The window of 18 is circular over one period of L, and both periods add to its energy; on a
  // tie the earliest start wins.
  auto e = [&](int i) {
    const int k = i % L;
    return static_cast<double>(a[k]) * a[k] + static_cast<double>(b[k]) * b[k];
  };
  double sum = 0.0;
  for (int i = 0; i < 18; ++i) sum += e(i);
  double best = sum;
  int g_best = 0;
  for (int g = 1; g < L; ++g) {
    sum += e(g + 17) - e(g - 1);
    if (sum > best) {
      best = sum;
      g_best = g;
    }
  }
  return g_best;
}

void f0FindPitch::ComputeCorrelation(const float* ds, f0Pitch& cand, f0CorrState& corr) {
  cand.corr = 0.0f;
  if (!(cand.freq > 0.0f)) return;
  // Lag in 2 kHz samples; L is the next whole number above it. For 150 Hz, T = 13.33, L = 14,
  // alpha = 0.667 and beta = 0.333, the weights of lags 13 and 14.
  const float T = 2000.0f / cand.freq;
  if (!(T < 100.0f)) return;
  const int L = static_cast<int>(T + 1.0f);
  // Lags outside the 2 kHz history (pitch below 50 Hz or above 1 kHz) are
  // never correlated.
  if (L < 2 || L > 40) return;
  const float alpha = static_cast<float>(L) - T;
  const float beta = 1.0f - alpha;
  // Candidates with the same whole lag share the sums and differ only in alpha.
  if (!(corr.frame == frameCount && corr.lag == L)) {
    const int frame = corr.frame;
    corr = {};
    corr.frame = frame;
    // The period begins at 25 while it fits and otherwise ends at 50, so ds[49] is the last sample
    // read.
    const int start = L < 25 ? 25 : 50 - L;
    if (L >= 19) {
      const int g = MostEnergeticDoubleWindow(L, ds + start, ds + start - L);
      // With L = 20 and g = 10 the window wraps: 10 samples from start + 10, then 8 from start.
      if (g + 18 > L) {
        corr.Accumulate(start + g, L - g, L, ds);
        corr.Accumulate(start, 18 - (L - g), L, ds);
      } else {
        corr.Accumulate(start + g, 18, L, ds);
      }
    } else {
      // For a short lag, the window and its delayed copy lie within one stretch of L + 18 samples,
      // so the most energetic stretch is chosen; the last one tried ends at ds[49].
      const int width = L + 18;
      double sum = 0.0;
      for (int i = 0; i < width; ++i) sum += static_cast<double>(ds[i]) * ds[i];
      double best = sum;
      int e_best = 0;
      for (int e = 1; e <= 32 - L; ++e) {
        sum += static_cast<double>(ds[e + width - 1]) * ds[e + width - 1] - static_cast<double>(ds[e - 1]) * ds[e - 1];
        if (sum > best) {
          best = sum;
          e_best = e;
        }
      }
      corr.Accumulate(e_best + L, 18, L, ds);
    }
    // Taking off the means turns the raw sums into covariances; both branches collect 18 samples.
    corr.Sxx -= corr.Sx * corr.Sx / 18.0f;
    corr.Syy0 -= corr.Sy0 * corr.Sy0 / 18.0f;
    corr.Syy1 -= corr.Sy1 * corr.Sy1 / 18.0f;
    corr.Sxy0 -= corr.Sy0 * corr.Sx / 18.0f;
    corr.Sxy1 -= corr.Sy1 * corr.Sx / 18.0f;
    corr.Sy0y1 -= corr.Sy0 * corr.Sy1 / 18.0f;
    corr.frame = frameCount;
    corr.lag = L;
  }
  // The bracket is the energy of the delayed signal interpolated between the two lags, expanded so
  // that no sample is read again.
  const float den =
      std::sqrt(corr.Sxx * (beta * beta * corr.Syy0 + 2.0f * alpha * beta * corr.Sy0y1 + alpha * alpha * corr.Syy1));
  // A window without variation has no energy to divide by; the negated test also catches NaN, and
  // the correlation stays 0.
  if (!(den > 0.0f)) return;
  const float c = (beta * corr.Sxy0 + alpha * corr.Sxy1) / den;
  cand.corr = c > 1.0f ? 1.0f : (c > 0.0f ? c : 0.0f);
}

void f0FindPitch::FindPitchCandidates(const float* range, const float* ds, int n, const f0Point* peaks, int budget,
                                      f0Pitch* cands, f0CorrState& corr) {
  // The early returns leave the caller's zeroed candidates, which SelectFinalPitch skips by their
  // zero frequency.
  if (n == 0) return;
  f0Point points[kMaxPoints];
  const int m = ComputeUtilityFunction(range, n, peaks, budget, points);
  if (m < 3) return;
  f0Point maxima[4];
  const int count = trackedPitch.freq != 0.0f ? LocalMaximaWithStable(m, points, maxima)
                                              : LocalMaximaWithoutStable(m, points, maxima);
  if (count == 0) return;
  for (int j = 0; j < count; ++j) {
    const int i = maxima[j].index;
    // The curve is flat from one point to the next, so the candidate is the middle of that
    // plateau.
    maxima[j].freq = i == m - 1 ? points[m - 1].freq : (points[i].freq + points[i + 1].freq) * 0.5f;
    maxima[j].index = -1;
  }
  const int k = SelectCandidates(n, peaks, count, maxima, cands);
  for (int j = 0; j < k; ++j) ComputeCorrelation(ds, cands[j], corr);
}

int f0FindPitch::FindGoodPitch(int m, const f0Pitch* c) const {
  auto good = [](const f0Pitch& p) {
    // A score of 0.80 with a correlation of 0.80 passes by the first rule, 0.70 with 0.92 by the
    // second.
    return (p.score >= 0.78f && p.corr >= 0.79f) || (p.score >= 0.68f && p.score + p.corr >= 1.6f);
  };
  int k = -1;
  for (int i = 0; i < m; ++i) {
    if (good(c[i])) {
      k = i;
      break;
    }
  }
  if (k < 0) return -1;
  int best = k;
  int j = k + 1;
  for (; j < m && close_f(c[k].freq, c[j].freq, 1.2f); ++j) {
    if (c[j].corr > c[best].corr && c[j].score > c[best].score) best = j;
  }
  if (j >= m) return best;
  // The list runs from high to low frequency, so these are clearly lower pitches; one replaces the
  // leader only if it is good itself and its sum is at least 0.18 higher.
  for (; j < m; ++j) {
    if (good(c[j]) && c[j].score + c[j].corr >= c[best].score + c[best].corr + 0.18f) return j;
  }
  return best;
}

bool f0FindPitch::RemainNearPreviousPitch(int m, const f0Pitch* c, f0Pitch& result) const {
  const float fl = lastPitch.freq;
  auto near = [&](const f0Pitch& p) { return p.freq * fl != 0.0f && close_d(fl, p.freq, 1.22); };
  int k = -1;
  for (int i = 0; i < m; ++i) {
    if (near(c[i]) && (c[i].score > 0.7f || c[i].corr > 0.7f)) {
      k = i;
      break;
    }
  }
  if (k < 0) return false;
  int best = k;
  for (int j = k + 1; j < m; ++j) {
    // A later candidate must be better in both score and correlation; result is written only on
    // success.
    if (near(c[j]) && c[j].corr > c[best].corr && c[j].score > c[best].score) best = j;
  }
  result = c[best];
  return true;
}

void f0FindPitch::SelectFinalPitch(int n, f0Pitch* c, f0Pitch& result) {
  // Sorts only the first n slots, so the pair of the next range is not touched; empty candidates
  // go last.
  std::stable_sort(c, c + n, f0Pitch::DescendingFrequency);
  int m = 0;
  while (m < n && c[m].freq != 0.0f) ++m;
  if (m == 0) return;
  const int g = FindGoodPitch(m, c);
  if (g >= 0) {
    // Before all six slots are in, only a near-perfect candidate ends the search: 0.96 with 0.97
    // does, while 0.90 with 0.90 waits for the lower ranges.
    if (n == 6 || (c[g].score >= 0.95f && c[g].corr >= 0.95f)) result = c[g];
    return;
  }
  if (n < 6) return;
  auto refine = [&](int k) {
    int best = k;
    for (int j = k + 1; j < m && close_f(c[k].freq, c[j].freq, 1.2f); ++j) {
      if (c[j].corr > c[best].corr && c[j].score > c[best].score) best = j;
    }
    result = c[best];
  };
  const float ft = trackedPitch.freq;
  if (ft != 0.0f) {
    for (int k = 0; k < m; ++k) {
      if (close_d(ft, c[k].freq, 1.22) && (c[k].score > 0.7f || c[k].corr > 0.7f)) {
        refine(k);
        return;
      }
    }
    // While a pitch is tracked, the frame gets no pitch rather than a weak candidate far from the
    // track.
    return;
  }
  // A count above 1 means that at least three frames in a row agreed.
  if (lastPitch.freq != 0.0f && continuityCount > 1 && RemainNearPreviousPitch(m, c, result)) return;
  for (int k = 0; k < m; ++k) {
    if (c[k].score >= 0.82f || c[k].corr >= 0.85f) {
      refine(k);
      return;
    }
  }
}

float f0FindPitch::GetPitchPeriod(const float* power, const float* ds) {
  if (ds == nullptr) {
    UnvoicedFrame();
    return 0.0f;
  }
  ++frameCount;
  f0Pitch result = {0.0f, 0.0f, 0.0f};
  f0Pitch cands[6] = {};
  f0CorrState corr = {};
  corr.frame = frameCount;
  f0Point peaks[kMaxPeaks];
  int n = 0;
  float R[3][2] = {{200.0f, 420.0f}, {100.0f, 210.0f}, {52.0f, 120.0f}};
  const float ft = trackedPitch.freq;
  // A tracked pitch narrows the search: 150 Hz gives lo = 99.9 and hi = 330, so the ranges become
  // 200 to 330, 100 to 210 and 99.9 to 120.
  if (ft != 0.0f) {
    const float lo = std::max(0.666f * ft, 52.0f);
    const float hi = std::min(2.2f * ft, 420.0f);
    if (hi > 200.0f) {
      R[0][0] = std::max(lo, 200.0f);
      R[0][1] = hi;
    } else {
      // Equal bounds make the search loop skip the range.
      R[0][0] = R[0][1] = -1.0f;
    }
    if (lo < 210.0f && hi > 100.0f) {
      R[1][0] = std::max(lo, 100.0f);
      R[1][1] = std::min(hi, 210.0f);
    } else {
      R[1][0] = R[1][1] = -1.0f;
    }
    if (lo < 120.0f) {
      R[2][0] = lo;
      R[2][1] = std::min(hi, 120.0f);
    } else {
      R[2][0] = R[2][1] = -1.0f;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (!(R[i][0] < R[i][1])) continue;
    if (i < 2) {
      // The first two ranges share one peak list.
      if (n == 0) n = FindSpectralPeaks(power, peaks);
      if (n == 0) {
        i = 1;  // straight on with the lowest range
        continue;
      }
    } else {
      for (int p = 0; p <= 255; ++p) {
        const std::complex<double> v = std::complex<double>(at(current_, p)) * std::complex<double>(phaseTable[p]);
        at(previous_, p) = std::complex<float>(v);
      }
      n = FindSpectralPeaks(nullptr, peaks);
    }
    FindPitchCandidates(R[i], ds, n, peaks, kBudgets[i], &cands[2 * i], corr);
    if (i < 2) {
      SelectFinalPitch(2 * i + 2, cands, result);
      if (result.freq != 0.0f) break;
    }
  }
  // With all six slots in view, the looser rules of SelectFinalPitch apply as well.
  if (result.freq == 0.0f) SelectFinalPitch(6, cands, result);
  swap_buffers();

  if (result.freq == 0.0f) {
    continuityCount = 0;
    lastPitch = result;
  } else {
    const float fl = lastPitch.freq;
    if (fl != 0.0f && close_d(result.freq, fl, 1.22)) {
      const int c = continuityCount;
      ++continuityCount;
      lastPitch = result;
      // The first pitch of a run leaves the count at 0, so c reaches 5 at the seventh agreeing
      // frame, and the pitch becomes the tracked one.
      if (c >= 5) {
        framesSinceTracked = 0;
        trackedPitch = result;
        return 8000.0f / result.freq;
      }
    } else {
      continuityCount = 0;
      lastPitch = result;
    }
  }
  // A track outlives three frames that miss it, as the counter goes to 3, and is cleared at the
  // fourth.
  if (framesSinceTracked > 2) {
    trackedPitch.freq = 0.0f;
    if (framesSinceTracked < 1000000) ++framesSinceTracked;
  } else if (trackedPitch.freq != 0.0f && result.freq != 0.0f && close_d(result.freq, trackedPitch.freq, 1.22)) {
    framesSinceTracked = 0;
    trackedPitch = result;
  } else {
    ++framesSinceTracked;
  }
  // Period in 8 kHz samples: 200 Hz gives 40, and 0 means no pitch.
  return result.freq == 0.0f ? 0.0f : 8000.0f / result.freq;
}

void f0FindPitch::UnvoicedFrame() {
  swap_buffers();
  ++frameCount;
  // The run of agreeing frames breaks at once, while the tracked pitch ages as in GetPitchPeriod;
  // the cap keeps the counter from overflowing.
  continuityCount = 0;
  lastPitch = {0.0f, 0.0f, 0.0f};
  if (framesSinceTracked > 2) trackedPitch.freq = 0.0f;
  if (framesSinceTracked < 1000000) ++framesSinceTracked;
}

}  // namespace frontend
}  // namespace asr
