// Per-frame helpers of the pitch tracker: speech decision from mel channel
// powers, low-band noise detection and the 2 kHz time signal.
#pragma once

#include <cstdint>

namespace asr {
namespace frontend {

// Keeps channel energies, counters and thresholds in the object between calls, so separate audio
// streams need separate objects. The fields have no initialisers; the constructor leaves their
// starting values to ResetPreprocess, so a new field has to be set there. The array accessors
// return pointers into the object, which end with its lifetime: kChannels values for noiseEnergy
// and channelEnergy, kFiltered for filtered.
class f0Preprocess {
 public:
  static constexpr int kChannels = 23;
  static constexpr int kFiltered = 320;

  f0Preprocess() { ResetPreprocess(); }
  void ResetPreprocess();

  bool DetectSpeech(const float* mel);
  bool DetectLowBandNoise(bool speech, const float* power, float energy);
  void DownSampleSpeech(bool lowBand, const float* samples, float* out);

  float ComputePeak2AvgRatio() const;
  void UpdateNoiseSpectrum(float ratio);
  float ComputeLogPowerDeviation() const;
  void UpdateLongtermLPSpectrum(int16_t metric);
  int QuantiseSNR(int16_t metric);
  void DecisionToUpdate(int16_t metric, int16_t threshold, float ratio, float deviation);

  int frameCount() const { return frameCount_; }
  float snr() const { return snr_; }
  float lowBandRatio() const { return lowBandRatio_; }
  const float* noiseEnergy() const { return noiseEnergy_; }
  const float* channelEnergy() const { return channelEnergy_; }
  const float* filtered() const { return filtered_; }

 private:
  // The bound is inclusive: a frameCount_ of 10 still counts as start-up, while 11 does so only
  // when forcedUpdate_ is set.
  bool initialising() const { return frameCount_ <= 10 || forcedUpdate_; }
  void noise_update();

  bool forcedUpdate_;
  int16_t updateThreshold_;
  int16_t vadThreshold_;
  int16_t updateCount_;
  int16_t burstLength_;
  int16_t burstCount_;
  int16_t hangoverLength_;
  int16_t hangoverCount_;
  int32_t frameCount_;
  float snr_;
  float snrAlpha_;
  float lowBandRatio_;
  float channelEnergy_[kChannels];
  float noiseEnergy_[kChannels];
  float channelLogEnergy_[kChannels];
  float longTermLogEnergy_[kChannels];
  float filtered_[kFiltered];
};

}  // namespace frontend
}  // namespace asr
