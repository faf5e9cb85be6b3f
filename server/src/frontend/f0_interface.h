// Tone features as the front end sees them: pitch vectors written into the
// tone slots of consecutive feature frames.
#pragma once

#include <cstdint>

#include "frontend/circular_array.h"
#include "frontend/f0_feature.h"

namespace asr {
namespace frontend {

constexpr int kMaxToneDim = 4;

struct pitch_conf_t {
  int32_t tone_dim;
  float tone_scale;
};

// Both keys are required; pev::kErrFailed when the file cannot be opened or a key is missing.
int load_pitch_conf(const char* dir, const char* name, pitch_conf_t* conf);

class f0Interface : public f0Feature {
 public:
  // The tone dimension is kept within 0..4, the size of one tone vector.
  f0Interface(const pitch_conf_t* conf, int unused);

  void SetExtDim(int d);
  void NewToneFeature() { NewFeature(); }
  // Feeds `count` samples; writes the finished vectors from the frame whose
  // first float is at `at`. pev::kErrFailed on bad arguments or when `pitch` is full.
  int ExtractToneFeature(const int16_t* samples, int count, CircularArray<float>::iterator at, int maxFrames,
                         int* frames, float* pitch, int maxPitch, int* voiced);
  int EndToneFeature(CircularArray<float>::iterator at, int maxFrames, int* frames);

  int32_t toneDim;
  float toneScale;

 private:
  void write_vector(CircularArray<float>::iterator at, int maxFrames, int& written);
};

}  // namespace frontend
}  // namespace asr
