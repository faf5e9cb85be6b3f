// Turns raw per-frame pitch periods into tone feature vectors: normalised
// log pitch and its first three regression deltas, 27 steps late.
#pragma once

#include <cstdint>

namespace asr {
namespace frontend {

struct f0VoicedFrame {
  int32_t index;
  float period;
  float logEnergy;
  static bool AscendingPitch(const f0VoicedFrame& a, const f0VoicedFrame& b) { return a.period < b.period; }
  static bool AscendingIndex(const f0VoicedFrame& a, const f0VoicedFrame& b) { return a.index < b.index; }
};

class f0PostProcess {
 public:
  static constexpr int kQueueSize = 2000;

  f0PostProcess() { ResetPostProcess(); }
  void ResetPostProcess();
  void SmoothPitch(float period, float logEnergy);
  // Copies the queued values (at most `capacity` of them) and empties the
  // queue; returns the number of whole vectors copied.
  int GetSmoothedPitch(float* out, int capacity);
  int GetSmoothedPitch(float* out) { return GetSmoothedPitch(out, kQueueSize); }
  int GetFinalDelay() const { return frames < delay ? frames : delay; }

  float ComputeInterimPitch(float period, float logEnergy);
  void FindVoicedRegion(int& start, int& end, int& count, f0VoicedFrame* frames) const;
  float ComputePitchFromLongRegion(int start, int end, int count, f0VoicedFrame* frames) const;
  void ComputeDeltas(float value);

  int32_t frames;
  int32_t delay;
  int32_t queueCount;
  float gapStep;
  float queue[kQueueSize];
  float periods[19];
  float logEnergies[19];
  float interim[3];
  float pitchHz[7];
  float logPitch[101];
  float normalised[5];
  float smoothed[13];
};

}  // namespace frontend
}  // namespace asr
