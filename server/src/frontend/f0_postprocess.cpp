/*
 * Repairs and smooths a stream of pitch periods through a chain of short shift registers, one
 * SmoothPitch call per frame. Each call votes on the period at the centre of a 19-frame window,
 * corrects it against its neighbours, converts it to Hz, fills unvoiced gaps, removes a running
 * log mean and passes the result to ComputeDeltas. That method queues four values per frame, and
 * GetSmoothedPitch drains them. Each stage looks at a frame some steps old, so the output is late
 * and the first steps after a reset produce nothing.
 */
#include "frontend/f0_postprocess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/common/log.h"

namespace asr {
namespace frontend {

namespace {

// Tests that the ratio is at most r either way without dividing, so zeros are harmless: with r
// 1.28, 100 and 125 match, 100 and 130 do not, and zero never matches a positive period.
bool close_by(float a, float b, float r) { return a * r >= b && b * r >= a; }

template <size_t N>
void shift_in(float (&arr)[N], float v) {
  std::memmove(arr, arr + 1, sizeof(float) * (N - 1));
  arr[N - 1] = v;
}

float nonzero(float v) { return v == 0.0f ? 1e-8f : v; }

}  // namespace

void f0PostProcess::ResetPostProcess() {
  frames = 0;
  // Sum of the stage lags: 8 from periods[10] of 19, 1 from interim[1], 5 from pitchHz[1], 5 from
  // logPitch[95], 2 from the five-point mean and 6 from smoothed[6]. Resizing a register or moving
  // its read position changes this number.
  delay = 27;
  queueCount = 0;
  gapStep = 0.0f;
  std::memset(queue, 0, sizeof(queue));
  std::memset(periods, 0, sizeof(periods));
  for (float& e : logEnergies) e = -50.0f;
  std::memset(interim, 0, sizeof(interim));
  std::memset(pitchHz, 0, sizeof(pitchHz));
  std::memset(logPitch, 0, sizeof(logPitch));
  std::memset(normalised, 0, sizeof(normalised));
  std::memset(smoothed, 0, sizeof(smoothed));
}

void f0PostProcess::FindVoicedRegion(int& start, int& end, int& count, f0VoicedFrame* out) const {
  // Grows outwards from the centre, which the caller has already found to be voiced. With periods
  // 8 to 12 voiced, start is 8, count is 5 and the centre frame gets index 2.
  start = 10;
  while (start > 0 && periods[start - 1] != 0.0f) --start;
  end = 10;
  while (end < 18 && periods[end + 1] != 0.0f) ++end;
  count = end - start + 1;
  for (int i = 0; i < count; ++i) out[i] = {i, periods[start + i], logEnergies[start + i]};
}

float f0PostProcess::ComputePitchFromLongRegion(int start, int end, int count, f0VoicedFrame* fr) const {
  (void)end;
  // Chains of 1.28-close periods; the one with most energy wins.
  std::stable_sort(fr, fr + count, f0VoicedFrame::AscendingPitch);
  auto best_run = [](const f0VoicedFrame* f, int n, int& best_start) {
    int best_len = 0;
    double best_sum = 0.0;
    int i = 0;
    while (i < n) {
      int j = i + 1;
      double sum = f[i].logEnergy;
      while (j < n && close_by(f[j - 1].period, f[j].period, 1.28f)) sum += f[j++].logEnergy;
      // The first chain is taken whatever its sum, since log energies can be negative and best_sum
      // starts at zero. On a tie the earlier chain stays.
      if (best_len == 0 || sum > best_sum) {
        best_len = j - i;
        best_sum = sum;
        best_start = i;
      }
      i = j;
    }
    return best_len;
  };
  int cs = 0;
  const int clen = best_run(fr, count, cs);
  if (clen != count) {
    f0VoicedFrame tmp[19];
    std::copy(fr + cs, fr + cs + clen, tmp);
    int k = clen;
    for (int i = 0; i < count; ++i) {
      if (i >= cs && i < cs + clen) continue;
      tmp[k] = fr[i];
      tmp[k].index = 0;
      ++k;
    }
    std::copy(tmp, tmp + count, fr);
  }
  // The chain was found in period order; back in time order it can break where neighbouring frames
  // jump, so the best run is searched again.
  std::stable_sort(fr, fr + clen, f0VoicedFrame::AscendingIndex);
  int rs = 0;
  const int rlen = best_run(fr, clen, rs);
  const int l = rs;
  if (rs != 0) std::rotate(fr, fr + rs, fr + rs + rlen);
  // Place of the centre frame within the run, exact when no earlier frame was dropped, and clamped
  // so that the reference period m comes from the run.
  const int p = 10 - (start + l);
  const int idx = std::min(std::max(p, 0), rlen - 1);
  const float m = fr[idx].period;
  const float o = periods[10];
  if (m > o) {
    int r = static_cast<int>(m / o);
    const float t = (m - o * r) / (m + o * r);
    const float u = (o * (r + 1) - m) / (m + o * (r + 1));
    if (t > u) ++r;
    // Doubling needs a clear win. With o 40 and m 82, r stays 2 and the result is 80. With o 40
    // and m 57, rounding gives 2, but 0.168 * 1.4 exceeds 17 / 97 = 0.175, so r falls back to 1.
    if (r == 2) r = std::min(t, u) * 1.4f > (m - o) / (m + o) ? 1 : 2;
    return o * static_cast<float>(r);
  }
  if (m < o) {
    int r = static_cast<int>(o / m);
    const float t = (o - m * r) / (o + m * r);
    const float u = (m * (r + 1) - o) / (o + m * (r + 1));
    if (t > u) ++r;
    if (r == 2) r = std::min(t, u) * 1.4f > (o - m) / (m + o) ? 1 : 2;
    return r > 0 ? o / static_cast<float>(r) : o;
  }
  return o;
}

float f0PostProcess::ComputeInterimPitch(float period, float logEnergy) {
  shift_in(periods, period);
  shift_in(logEnergies, logEnergy);
  if (periods[10] == 0.0f) return 0.0f;
  f0VoicedFrame fr[19];
  int start = 0, end = 0, count = 0;
  FindVoicedRegion(start, end, count, fr);
  if (count >= 3) return ComputePitchFromLongRegion(start, end, count, fr);
  // Two voiced frames must support each other; a single one is treated as unvoiced.
  if (count == 2) return close_by(periods[start], periods[end], 1.28f) ? periods[10] : 0.0f;
  return 0.0f;
}

void f0PostProcess::ComputeDeltas(float value) {
  shift_in(smoothed, value);
  // Least-squares slope over five points; a ramp rising by 1 per step gives (2 + 2 * 4) / 10 = 1.
  // Each order loses two points at both ends, which is why 13 inputs yield one third-order delta,
  // at position 6.
  auto delta = [](const float* s, int t) { return ((s[t + 1] - s[t - 1]) + 2.0f * (s[t + 2] - s[t - 2])) / 10.0f; };
  float d[13] = {}, dd[13] = {};
  for (int t = 2; t <= 10; ++t) d[t] = delta(smoothed, t);
  for (int t = 4; t <= 8; ++t) dd[t] = delta(d, t);
  const float ddd = delta(dd, 6);
  if (frames > delay) {
    // The queue never grows past its size; values beyond it are dropped.
    if (queueCount + 4 <= kQueueSize) {
      queue[queueCount++] = nonzero(smoothed[6]);
      queue[queueCount++] = nonzero(d[6]);
      queue[queueCount++] = nonzero(dd[6]);
      queue[queueCount++] = nonzero(ddd);
    }
  }
}

void f0PostProcess::SmoothPitch(float period, float logEnergy) {
  if (frames < INT32_MAX) ++frames;
  const float v = ComputeInterimPitch(period, logEnergy);
  shift_in(interim, v);
  // U, W and Z run from oldest to newest, and W is the one corrected: 40, 80, 42 becomes 40, 41,
  // 42. The corrected W is stored back and serves as U in the next step.
  const float U = interim[0], Z = interim[2];
  float W = interim[1];
  if (U != 0.0f && W != 0.0f && Z != 0.0f) {
    const float m = (U + Z) * 0.5f;
    if (close_by(U, Z, 1.4f) && !close_by(W, m, 1.28f)) W = m;
  } else if (U != 0.0f && W != 0.0f && Z == 0.0f) {
    if (!close_by(U, W, 1.28f)) W = 0.0f;
  } else if (U != 0.0f && W == 0.0f && Z != 0.0f) {
    if (close_by(U, Z, 1.28f)) W = (U + Z) * 0.5f;
  } else if (U == 0.0f && W != 0.0f && Z != 0.0f) {
    if (!close_by(W, Z, 1.28f)) W = 0.0f;
  }
  interim[1] = W;
  shift_in(pitchHz, W != 0.0f ? 8000.0f / W : 0.0f);

  // True on the first step after a reset; the 185 written here shifts to pitchHz[0] and gives
  // later gaps a left anchor.
  if (pitchHz[0] == 0.0f) {
    pitchHz[1] = 185.0f;
  } else {
    int k = 0;
    float s = 185.0f;
    bool found = false;
    for (int i = 2; i <= 6 && !found; ++i) {
      ++k;
      if (pitchHz[i] != 0.0f) {
        s = pitchHz[i];
        found = true;
      }
    }
    const bool all_zero = !found;
    if (pitchHz[1] != 0.0f) {
      // Last voiced value with nothing voiced ahead: set a glide to 185 over six steps. From 215
      // gapStep is -5, and the following steps give 210, 205 and so on, for as long as each moves
      // closer to 185.
      if (all_zero) gapStep = (185.0f - pitchHz[1]) / 6.0f;
    } else {
      const float d = std::fabs(pitchHz[0] - 185.0f);
      if (d > 0.1f && std::fabs(static_cast<double>(s) - 185.0) < 1e-6 && k == 5) {
        const float t = pitchHz[0] + gapStep;
        pitchHz[1] = std::fabs(t - 185.0f) < d ? t : pitchHz[0];
      } else {
        // Straight line to the next voiced value, k + 1 positions from pitchHz[0]. With 200 at
        // position 0 and 230 at position 3, the step is 10 and this frame becomes 210.
        gapStep = (s - pitchHz[0]) / static_cast<float>(k + 1);
        pitchHz[1] = pitchHz[0] + gapStep;
      }
    }
  }
  shift_in(logPitch, std::log(pitchHz[1]));
  double sum = 0.0;
  int n = 0;
  for (float v2 : logPitch) {
    // Zero means a slot not filled since the reset, so early means cover just the frames seen so
    // far.
    if (v2 != 0.0f) {
      sum += v2;
      ++n;
    }
  }
  const float z = static_cast<float>(logPitch[95] - (n > 0 ? sum / n : 0.0));
  shift_in(normalised, z);
  sum = 0.0;
  n = 0;
  for (float v2 : normalised) {
    if (v2 != 0.0f) {
      sum += v2;
      ++n;
    }
  }
  ComputeDeltas(n > 0 ? static_cast<float>(sum / n) : 0.0f);
  if (queueCount >= kQueueSize) vorozeruduv::common::warn("Post-processing feature buffer exceeded!");
}

int f0PostProcess::GetSmoothedPitch(float* out, int capacity) {
  int n = queueCount;
  if (out == nullptr || capacity < 0) n = 0;
  // Whole vectors only: a capacity of 10 copies 8 values and returns 2. Whatever is not copied is
  // discarded, because the queue is emptied in every case.
  if (n > capacity) n = capacity - capacity % 4;
  if (n > 0) std::memcpy(out, queue, sizeof(float) * static_cast<size_t>(n));
  queueCount = 0;
  return n / 4;
}

}  // namespace frontend
}  // namespace asr
