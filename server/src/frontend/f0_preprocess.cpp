/*
 * Prepares each frame for pitch analysis: decides whether it holds speech, tracks whether the
 * background is dominated by low frequencies, and low-pass filters the samples down to a quarter
 * of their rate. DetectSpeech compares smoothed channel energies with a noise estimate that it
 * adapts itself, and picks the thresholds for the next frame from the running SNR. It also
 * advances frameCount_, which DownSampleSpeech reads to recognise the first window, so
 * DetectSpeech must run first on each frame. DetectLowBandNoise takes a speech flag, and
 * DownSampleSpeech takes a low-band flag to choose its filter.
 */
#include "frontend/f0_preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace asr {
namespace frontend {

namespace {

constexpr float kWeights[23] = {0.3333f, 0.3333f, 0.2857f, 0.2857f, 0.2857f, 0.25f,   0.25f,   0.2222f,
                                0.2f,    0.2f,    0.2f,    0.1818f, 0.1667f, 0.1538f, 0.1429f, 0.1429f,
                                0.1333f, 0.1176f, 0.1111f, 0.1111f, 0.1f,    0.0909f, 0.087f};

constexpr int16_t kVoiceMetric[90] = {1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  4,  4,
                                      4,  5,  5,  5,  6,  6,  7,  7,  7,  8,  8,  9,  9,  10, 10, 11, 12, 12,
                                      13, 13, 14, 15, 15, 16, 17, 17, 18, 19, 20, 20, 21, 22, 23, 24, 24, 25,
                                      26, 27, 28, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 37, 38, 39, 40, 41,
                                      42, 43, 44, 45, 46, 47, 48, 49, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50};

// These five tables share one index, the class from 0 to 19 returned by QuantiseSNR, so each needs
// 20 entries. Class 10, for example, sets a speech threshold of 52, a burst of 5 and a hangover of
// 34.
constexpr int16_t kTu[20] = {36,  43,  52,  62,  73,  86,  101, 117, 134, 153,
                             173, 194, 217, 242, 268, 295, 295, 295, 295, 295};
constexpr int16_t kTn[20] = {31, 32, 33, 34, 35, 36, 37, 37, 37, 37, 37, 37, 37, 37, 37, 38, 38, 38, 38, 38};
constexpr int16_t kTb[20] = {2, 2, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6};
constexpr int16_t kTh[20] = {54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18, 16};
constexpr int16_t kTs[20] = {32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 55, 56, 57, 57, 58, 58, 58, 58};

// The order-7 pair equals the order-6 pair below multiplied by (1 - 0.6/z) / (1 - 0.9/z), which
// lifts low frequencies, by a factor of 4 at zero frequency. Change one pair and the other no
// longer matches.
constexpr float kB7[8] = {0.00034053769f, 0.0018389033f,  0.0038821292f,   0.0037459142f,
                          0.0010216130f,  -0.0010216130f, -0.00088539789f, -0.00020432260f};
constexpr float kA7[8] = {1.0f,       -4.4794350f, 8.8801584f,  -10.058216f,
                          6.9983687f, -2.9818196f, 0.71850318f, -0.075380832f};
constexpr float kB6[7] = {0.00034053999f, 0.0020432300f, 0.0051080598f, 0.0068107499f,
                          0.0051080598f,  0.0020432300f, 0.00034053999f};
constexpr float kA6[7] = {1.0f, -3.5794349f, 5.6586671f, -4.9654150f, 2.5294950f, -0.70527410f, 0.083756477f};

struct PreEmphasisTable {
  float c[129];
  PreEmphasisTable() {
    c[0] = 0.0f;
    // Power response of the pre-emphasis 1 - 0.97/z, since 1 + 0.97 * 0.97 = 1.9409. Bin 0 is set
    // to zero instead of the formula's 0.0009, so a constant offset has no weight.
    for (int k = 1; k < 128; ++k) c[k] = static_cast<float>(1.9409 - 1.94 * std::cos(M_PI * k / 128.0));
    c[128] = 3.8809f;
  }
};
const PreEmphasisTable kPreEmphasis;

}  // namespace

void f0Preprocess::ResetPreprocess() {
  forcedUpdate_ = false;
  updateThreshold_ = 217;
  vadThreshold_ = 56;
  updateCount_ = 0;
  burstLength_ = 6;
  burstCount_ = 0;
  hangoverLength_ = 28;
  hangoverCount_ = 0;
  frameCount_ = 0;
  snr_ = 0.0f;
  snrAlpha_ = 0.95f;
  lowBandRatio_ = 1.9f;
  std::memset(channelEnergy_, 0, sizeof(channelEnergy_));
  std::memset(noiseEnergy_, 0, sizeof(noiseEnergy_));
  std::memset(channelLogEnergy_, 0, sizeof(channelLogEnergy_));
  std::memset(longTermLogEnergy_, 0, sizeof(longTermLogEnergy_));
  std::memset(filtered_, 0, sizeof(filtered_));
}

// The peak skips channels 0 to 3 but the average includes them, so strong low channels can make
// the result negative. Equal channels give 0 dB, and the callers' limit of 10 dB means one channel
// holds at least 10/23 of the energy.
float f0Preprocess::ComputePeak2AvgRatio() const {
  float peak = 0.0f;
  for (int i = 4; i < kChannels; ++i) peak = std::max(peak, channelEnergy_[i]);
  float sum = 0.0f;
  for (int i = 0; i < kChannels; ++i) sum += channelEnergy_[i];
  return 10.0f * std::log10(peak * 23.0f / sum);
}

void f0Preprocess::UpdateNoiseSpectrum(float ratio) {
  if (!initialising()) return;
  // A peaky or undefined spectrum is not taken as noise; the estimate goes back to the floor.
  // Frame 1 needs no averaging, as DetectSpeech has just seeded the noise from it.
  if (ratio >= 10.0f || std::isnan(ratio)) {
    for (float& n : noiseEnergy_) n = 5000.0f;
  } else if (frameCount_ >= 2) {
    for (int i = 0; i < kChannels; ++i) noiseEnergy_[i] = 0.7f * noiseEnergy_[i] + 0.3f * channelEnergy_[i];
  }
}

float f0Preprocess::ComputeLogPowerDeviation() const {
  double sum = 0.0;
  for (int i = 0; i < kChannels; ++i) sum += std::fabs(longTermLogEnergy_[i] - channelLogEnergy_[i]);
  return static_cast<float>(sum);
}

void f0Preprocess::UpdateLongtermLPSpectrum(int16_t metric) {
  // Likely speech moves the long-term spectrum slowly, other frames faster.
  const float a = updateThreshold_ < metric ? 0.9f : 0.7f;
  for (int i = 0; i < kChannels; ++i) {
    longTermLogEnergy_[i] = a * longTermLogEnergy_[i] + (1.0f - a) * channelLogEnergy_[i];
  }
}

int f0Preprocess::QuantiseSNR(int16_t metric) {
  if (initialising()) {
    // No speech level is known yet, so a fixed 1e9 stands in for it. With every channel at the
    // 5000 floor the noise totals 115000, giving 39.4 dB and, after the cap, class 19.
    const double num = 1e9;
    double den = 0.0;
    for (float n : noiseEnergy_) den += n;
    snr_ = num > den ? static_cast<float>(10.0 * std::log10(num / den)) : 0.0f;
  } else if (updateThreshold_ < metric) {
    double num = 0.0, den = 0.0;
    for (int i = 0; i < kChannels; ++i) {
      num += std::max(channelEnergy_[i], noiseEnergy_[i]);
      den += noiseEnergy_[i];
    }
    const float s = num > den ? static_cast<float>(10.0 * std::log10(num / den)) : 0.0f;
    snr_ = snrAlpha_ * snr_ + (1.0f - snrAlpha_) * s;
    // The smoothing grows heavier through a run of speech-like frames and relaxes otherwise; the
    // SNR itself does not move on those other frames.
    snrAlpha_ = std::min(snrAlpha_ + 0.003f, 0.998f);
  } else {
    snrAlpha_ = std::max(snrAlpha_ - 0.003f, 0.95f);
  }
  const float q = std::min(snr_ / 1.5f, 19.0f);
  const int cls = static_cast<int>(q);
  return cls < 0 || !(q >= 0.0f) ? 0 : cls;
}

void f0Preprocess::noise_update() {
  for (int i = 0; i < kChannels; ++i) {
    noiseEnergy_[i] = std::max(0.9f * noiseEnergy_[i] + 0.1f * channelEnergy_[i], 5000.0f);
  }
}

void f0Preprocess::DecisionToUpdate(int16_t metric, int16_t threshold, float ratio, float deviation) {
  forcedUpdate_ = false;
  if (metric < threshold && ratio < 10.0f && frameCount_ >= 11) {
    updateCount_ = 0;
    noise_update();
  } else if (ratio < 10.0f && deviation < 70.0f) {
    // The counter saturates instead of wrapping in very long utterances.
    if (updateCount_ < INT16_MAX) ++updateCount_;
    // Escape from a noise level that has risen too far for the metric test to pass. Once 500
    // steady frames have been counted, each further one updates the noise until an ordinary update
    // clears the counter. Frames that fail both tests leave the count alone, so the 500 need not
    // be consecutive.
    if (updateCount_ >= 500) {
      forcedUpdate_ = true;
      noise_update();
    }
  }
}

bool f0Preprocess::DetectSpeech(const float* mel) {
  if (frameCount_ < INT32_MAX) ++frameCount_;
  if (frameCount_ == 1) {
    for (int i = 0; i < kChannels; ++i) {
      channelEnergy_[i] = std::max(mel[i] * kWeights[i], 5000.0f);
      noiseEnergy_[i] = channelEnergy_[i];
    }
  } else {
    for (int i = 0; i < kChannels; ++i) {
      // The floor of 5000 keeps the logarithms and the division by noiseEnergy_ below away from
      // zero.
      channelEnergy_[i] = std::max(0.55f * (mel[i] * kWeights[i]) + 0.45f * channelEnergy_[i], 5000.0f);
    }
  }
  for (int i = 0; i < kChannels; ++i) channelLogEnergy_[i] = 10.0f * std::log10(channelEnergy_[i]);
  const float ratio = ComputePeak2AvgRatio();
  UpdateNoiseSpectrum(ratio);
  if (initialising()) std::memcpy(longTermLogEnergy_, channelLogEnergy_, sizeof(longTermLogEnergy_));
  // Measured before UpdateLongtermLPSpectrum mixes this frame in; the other order would shrink
  // every deviation. While initialising it is zero because of the copy above.
  const float deviation = ComputeLogPowerDeviation();
  int sum = 0;
  for (int i = 0; i < kChannels; ++i) {
    const float snr = std::max(10.0f * std::log10(channelEnergy_[i] / noiseEnergy_[i]), 0.0f);
    // Rounds to steps of 0.375 dB: an SNR of 12 dB gives 32.5, index 32 and a metric of 10. The 23
    // channels sum to between 23 and 1150, which fits int16_t.
    const float qf = (snr + 0.1875f) / 0.375f;
    int q = qf >= 89.0f || std::isnan(qf) ? 89 : static_cast<int>(qf);
    if (q < 0) q = 0;
    sum += kVoiceMetric[q];
  }
  const int16_t metric = static_cast<int16_t>(sum);
  UpdateLongtermLPSpectrum(metric);
  const int cls = QuantiseSNR(metric);
  DecisionToUpdate(metric, kTn[cls], ratio, deviation);
  // 32 is never above the threshold, which is 56 after a reset and at least 32 from kTs, so the
  // first ten frames are reported as non-speech while the noise estimate settles.
  const int value = frameCount_ <= 10 ? 32 : metric;
  bool speech = value > vadThreshold_;
  burstCount_ = speech ? static_cast<int16_t>(burstCount_ + 1) : 0;
  // Hangover is granted only after a full burst, so short clicks get none. With a hangover of 34,
  // the last speech frame uses one itself and the next 33 frames still count as speech.
  if (burstCount_ >= burstLength_) {
    burstCount_ = burstLength_;
    hangoverCount_ = hangoverLength_;
  }
  if (hangoverCount_ > 0) {
    --hangoverCount_;
    speech = true;
  }
  // Set last, so these values apply from the next frame, while kTn above already used this frame's
  // class.
  updateThreshold_ = kTu[cls];
  vadThreshold_ = kTs[cls];
  burstLength_ = kTb[cls];
  hangoverLength_ = kTh[cls];
  return speech;
}

bool f0Preprocess::DetectLowBandNoise(bool speech, const float* power, float energy) {
  // Only loud non-speech frames move the ratio; on the rest the previous verdict stands.
  if (!speech && energy / 128.0f >= 500.0f) {
    float low = 0.0f, high = 0.0f;
    for (int k = 0; k <= 12; ++k) low = std::max(low, power[k] * kPreEmphasis.c[k]);
    for (int k = 13; k <= 128; ++k) high = std::max(high, power[k] * kPreEmphasis.c[k]);
    const float r = high == 0.0f ? 0.099999994f : low / high * 0.01f;
    lowBandRatio_ = r + 0.99f * lowBandRatio_;
  }
  // 1.9f widened to double lies just below 1.9, so the reset value answers false. One frame with a
  // peak ratio of 3 gives 0.03 + 1.881 = 1.911 and turns it true.
  return static_cast<double>(lowBandRatio_) > 1.9;
}

void f0Preprocess::DownSampleSpeech(bool lowBand, const float* samples, float* out) {
  const float* b = lowBand ? kB6 : kB7;
  const float* a = lowBand ? kA6 : kA7;
  const int order = lowBand ? 6 : 7;
  if (frameCount_ == 1) {
    // The first window is filtered whole, from a zero state.
    for (int n = 0; n < 120; ++n) {
      float y = b[0] * samples[n];
      for (int k = 1; k <= order; ++k) {
        if (n - k >= 0) {
          y += b[k] * samples[n - k];
          y -= a[k] * filtered_[200 + n - k];
        }
      }
      filtered_[200 + n] = y;
    }
  }
  // Keeps the newest 240 outputs, which also serve as the filter's feedback history. The input
  // history is read from samples just before index 120, so each 200-sample window must repeat the
  // last 120 samples of the one before.
  std::memmove(filtered_, filtered_ + 80, sizeof(float) * 240);
  for (int n = 120; n < 200; ++n) {
    const int o = n + 120;  // position in filtered_
    float y = b[0] * samples[n];
    for (int k = 1; k <= order; ++k) {
      y += b[k] * samples[n - k];
      y -= a[k] * filtered_[o - k];
    }
    filtered_[o] = y;
  }
  // Keeps every fourth of the 320 filtered values, 240 old and 80 new, so consecutive outputs
  // overlap by 60 of their 80 samples.
  for (int j = 0; j < 80; ++j) out[j] = filtered_[4 * j];
}

}  // namespace frontend
}  // namespace asr
