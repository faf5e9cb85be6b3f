/*
 * Measures a recording and turns the figures into one tip code. get_audio_info takes the SNR from
 * span_snr, which limits the costly estimate to a 3 s window when the span is longer, then gathers
 * clipping and volume in one pass over all samples. The tip is chosen last because its tests read
 * the clamped figures already stored in info.
 */
#include "postprocess/detection/audio_info.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pev {

namespace {

constexpr uint64_t kSnrWindow = 48000;  // 3 s: the longest span the SNR reads
constexpr uint64_t kRate = 16000;
constexpr uint64_t kNoiseThresholdDb = 7;
constexpr float kNoiseSmoothing = 0.5f;
constexpr long kClipLevel = 32000;
constexpr double kBoundSlack = 1e-6;

constexpr double kTooMuchClipping = 0.1;
constexpr double kLowVolume = 38.0;
constexpr size_t kShortSamples = 3840;  // 0.24 s
constexpr double kFaintMean = 10.0;
constexpr double kNoisySnr = 25.0;

double clamp_to(double v, double lo, double hi) {
  v = std::clamp(v, lo, hi);
  // Values within 1e-6 of a bound snap to it, so rounding noise does not show at the limits.
  if (v - lo < kBoundSlack) return lo;
  if (hi - v < kBoundSlack) return hi;
  return v;
}

// The SNR over the caller's span, or over everything when the span is short
// (an end before the start counts as short).
float span_snr(const std::vector<int16_t>& pcm, const uint64_t* start_sample, const uint64_t* end_sample) {
  const uint64_t n = pcm.size();
  // A start beyond the last sample is treated as 0, and an end beyond it is cut to n.
  const uint64_t b = start_sample != nullptr && *start_sample <= n ? *start_sample : 0;
  const uint64_t e = end_sample != nullptr ? std::min<uint64_t>(*end_sample, n) : n;
  if (e > b && e - b > kSnrWindow) {
    // The copy stays inside pcm because e <= n and e - b exceeds the window. With a span of 16000
    // to 80000 it covers samples 16000 to 63999.
    const std::vector<int16_t> window(pcm.begin() + static_cast<long>(b),
                                      pcm.begin() + static_cast<long>(b + kSnrWindow));
    return audioprocess::SNR_singlech(window, kRate, kNoiseThresholdDb, kNoiseSmoothing);
  }
  return audioprocess::SNR_singlech(pcm, kRate, kNoiseThresholdDb, kNoiseSmoothing);
}

}  // namespace

void get_audio_info(AudioInfo& info, const std::vector<int16_t>& pcm, bool& edge_word_flag,
                    const uint64_t* start_sample, const uint64_t* end_sample) {
  const size_t n = pcm.size();
  const float snr = span_snr(pcm, start_sample, end_sample);
  info.snr = std::isnan(snr) ? -20.0f : static_cast<float>(clamp_to(snr, -20.0, 60.0));
  double magnitude = 0.0;
  size_t clipped = 0;
  for (int16_t x : pcm) {
    const long m = std::labs(static_cast<long>(x));  // -32768 counts as 32768
    magnitude += static_cast<double>(m);
    if (m > kClipLevel) ++clipped;
  }
  if (n == 0) {
    info.clip = 0.0f;
    info.volume = 0.0f;
    if (!edge_word_flag) {
      info.tip_id = "90003";
      return;
    }
  } else {
    info.clip = static_cast<float>(static_cast<double>(clipped) / static_cast<double>(n));
    // A mean magnitude of 3276.8 is a tenth of full scale, -20 dB, and gives 70. Pure silence
    // gives minus infinity, which the clamp turns into 0.
    const double volume = 20.0 * std::log10(magnitude / static_cast<double>(n) / 32768.0) + 90.0;
    info.volume = std::isnan(volume) ? 0.0f : static_cast<float>(clamp_to(volume, 0.0, 90.0));
  }
  // Set before the tests so that a test that fires overwrites it. Without the flag and with no
  // test firing, tip_id keeps the caller's value.
  if (edge_word_flag) info.tip_id = "90001";
  const double mean_magnitude = n == 0 ? 0.0 : magnitude / static_cast<double>(n);
  // The order is the priority: a clipped and noisy take reports 90004, not 90005.
  if (info.clip > kTooMuchClipping) {
    info.tip_id = "90004";
  } else if (info.volume < kLowVolume) {
    info.tip_id = "90003";
  } else if (n < kShortSamples || mean_magnitude < kFaintMean) {
    info.tip_id = "90002";
  } else if (info.snr < kNoisySnr) {
    info.tip_id = "90005";
  }
}

}  // namespace pev
