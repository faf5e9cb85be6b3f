/*
 * Turns 16 kHz speech, taken in steps of 160 samples, into pitch periods for the tone features.
 * ProcessAudioFrame averages sample pairs down to 8 kHz and appends them to samples8k; once enough
 * are there, ComputeSpectrum transforms the first 200 and ComputeFrame decides on speech and
 * noise, asks findPitch for a period and hands it to postProcess. The sample buffer, pitch track
 * and smoothing carry over between steps, so steps must arrive in order, and NewFeature clears
 * that state.
 */
#include "frontend/f0_feature.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace asr {
namespace frontend {

f0Feature::f0Feature() {
  extDim = 0;
  stride = 4;
  leftoverCount = 0;
  // Twenty zeros stand ahead of the first step, so the count runs 20, 100, 180, 260 and the first
  // window is analysed at the third step that is not silent.
  bufferedCount = 20;
  std::memset(leftover, 0, sizeof(leftover));
  std::memset(samples8k, 0, sizeof(samples8k));
  for (int n = 0; n < 200; ++n) window[n] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * (n + 0.5) / 200.0)));
  int c[25];
  // The 25 filter edges are evenly spaced in mel and rounded to bins of 31.25 Hz: the first is bin
  // 2, the last bin 128.
  for (int i = 0; i < 25; ++i) {
    const float x = (static_cast<float>(i) / 24.0f * 2047.4669f + 98.59779f) / 2595.0f;
    c[i] = static_cast<int>(std::floor((std::pow(10.0, static_cast<double>(x)) - 1.0) * 179200.0 / 8000.0 + 0.5));
  }
  std::memset(melFilters, 0, sizeof(melFilters));
  for (int i = 0; i < 23; ++i) {
    const int lo = c[i], mid = c[i + 1], hi = c[i + 2];
    // Adding 1 above and below keeps the edge bins above zero and makes the weight exactly 1 at
    // mid.
    for (int k = lo; k <= mid && k <= 128; ++k) {
      melFilters[i][k] = static_cast<float>(k - lo + 1) / static_cast<float>(mid - lo + 1);
    }
    for (int k = mid + 1; k <= hi && k <= 128; ++k) {
      melFilters[i][k] = static_cast<float>(hi - k + 1) / static_cast<float>(hi - mid + 1);
    }
  }
  for (int k = 0; k < 128; ++k) twiddle_[k] = std::polar(1.0, -2.0 * M_PI * k / 256.0);
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    bitrev_[i] = r;
  }
}

void f0Feature::NewFeature() {
  leftoverCount = 0;
  bufferedCount = 20;
  std::memset(leftover, 0, sizeof(leftover));
  std::memset(samples8k, 0, sizeof(float) * 140);
  preprocess.ResetPreprocess();
  findPitch.ResetFindPitch();
  postProcess.ResetPostProcess();
}

void f0Feature::fft256(std::complex<double>* a) const {
  for (int i = 0; i < 256; ++i) {
    // Swapping only from the smaller index keeps a pair from being swapped back.
    if (i < bitrev_[i]) std::swap(a[i], a[bitrev_[i]]);
  }
  for (int len = 2; len <= 256; len <<= 1) {
    const int half = len / 2;
    const int step = 256 / len;
    for (int i = 0; i < 256; i += len) {
      for (int j = 0; j < half; ++j) {
        const std::complex<double> t = twiddle_[j * step] * a[i + j + half];
        a[i + j + half] = a[i + j] - t;
        a[i + j] += t;
      }
    }
  }
}

void f0Feature::ComputeSpectrum(float* spectrum) {
  std::complex<double> a[256];
  for (int n = 0; n < 200; ++n) a[n] = static_cast<double>(samples8k[n] * window[n]);
  for (int n = 200; n < 256; ++n) a[n] = 0.0;
  fft256(a);
  for (int k = 1; k <= 127; ++k) {
    // Bin 0 is left out, so bin k sits at 2k - 2 and 2k - 1.
    spectrum[2 * k - 2] = static_cast<float>(a[k].real());
    spectrum[2 * k - 1] = static_cast<float>(a[k].imag());
  }
  spectrum[254] = static_cast<float>(a[128].real());
}

void f0Feature::ComputeMelPowerSpectrum(const float* power, float* mel) const {
  for (int i = 0; i < 23; ++i) {
    // Adds to mel, so the caller must pass it zeroed.
    for (int k = 0; k <= 128; ++k) mel[i] += power[k] * melFilters[i][k];
  }
}

void f0Feature::ComputeFrame(const float* spectrum, float* out) {
  double sum = 0.0, sum2 = 0.0;
  for (int n = 0; n < 200; ++n) {
    const float y = samples8k[n];
    sum += y;
    sum2 += y * y;
  }
  const float E = static_cast<float>(sum2 - sum * sum / 200.0);
  double re_sum = spectrum[254];
  for (int k = 1; k <= 127; ++k) re_sum += spectrum[2 * k - 2];
  const float x = static_cast<float>(re_sum * 0.0078125);
  float P[129];
  P[0] = 0.0f;
  for (int k = 1; k <= 127; ++k)
    P[k] = spectrum[2 * k - 2] * spectrum[2 * k - 2] + spectrum[2 * k - 1] * spectrum[2 * k - 1];
  P[128] = spectrum[254] * spectrum[254];
  float mel[23] = {};
  ComputeMelPowerSpectrum(P, mel);
  const bool speech = preprocess.DetectSpeech(mel);
  const bool low_band = preprocess.DetectLowBandNoise(speech, P, E);
  float ds[80] = {};
  preprocess.DownSampleSpeech(low_band, samples8k, ds);
  // Must come before GetPitchPeriod, which reads the half bins written here.
  findPitch.DirichletInterpolation(x, spectrum);
  const float log_e = static_cast<double>(E) < 0.00019284 ? -50.0f : std::log(E);
  float period = 0.0f;
  if (!speech || log_e < 13.6f) {
    findPitch.UnvoicedFrame();
  } else {
    if (low_band) findPitch.lowBandStart = 19;
    // The offset leaves room for history: a lag of 40 reads back to index -30, and index 49 is the
    // last of the 80 values.
    period = findPitch.GetPitchPeriod(P, ds + 30);
  }
  if (out != nullptr) *out = period;
  postProcess.SmoothPitch(period, log_e);
}

void f0Feature::ProcessAudioFrame(const int16_t* x, float* out) {
  if (x == nullptr) return;
  bool silent = true;
  for (int i = 0; i < kStep && silent; ++i) silent = x[i] == 0;
  if (silent) {
    // A step of zeros goes only to the smoother; the sample buffer does not advance and out keeps
    // its value.
    postProcess.SmoothPitch(0.0f, -50.0f);
    return;
  }
  for (int i = 0; i < 80; ++i) {
    samples8k[bufferedCount + i] =
        static_cast<float>(static_cast<int>(x[2 * i]) + static_cast<int>(x[2 * i + 1])) * 0.5f;
  }
  bufferedCount += 80;
  if (bufferedCount < 200) return;
  float spectrum[255];
  ComputeSpectrum(spectrum);
  ComputeFrame(spectrum, out);
  // Keeps the last 180 samples, so the next step fills the array to exactly 260.
  std::memmove(samples8k, samples8k + 80, sizeof(float) * static_cast<size_t>(bufferedCount - 80));
  bufferedCount -= 80;
}

bool f0Feature::AttachLeftoverAudio(const int16_t* samples, int count) {
  const int take = std::min(count, kStep);
  if (leftoverCount > 0 && leftoverCount + take >= kStep) {
    // leftoverCount stays unchanged because UpdateOffsetAudio still needs it: with 60 left over,
    // the offset becomes 160 - 60 = 100.
    std::memcpy(leftover + leftoverCount, samples, sizeof(int16_t) * static_cast<size_t>(take));
    return true;
  }
  return false;
}

void f0Feature::UpdateOffsetAudio(bool from_leftover, int& offset) {
  if (from_leftover) {
    offset = kStep - leftoverCount;
    leftoverCount = 0;
  } else {
    offset += kStep;
  }
}

void f0Feature::SaveLeftoverAudio(const int16_t* samples, int count, int remaining) {
  std::memmove(leftover, samples + (count - remaining), sizeof(int16_t) * static_cast<size_t>(remaining));
  leftoverCount = remaining;
}

}  // namespace frontend
}  // namespace asr
