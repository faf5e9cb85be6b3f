// Pitch tracker of the tone features: 10 ms steps of 16 kHz speech, halved
// to 8 kHz, analysed in 25 ms windows.
#pragma once

#include <complex>
#include <cstdint>

#include "frontend/f0_findpitch.h"
#include "frontend/f0_postprocess.h"
#include "frontend/f0_preprocess.h"

namespace asr {
namespace frontend {

class f0Feature {
 public:
  static constexpr int kStep = 160;

  f0Feature();
  virtual ~f0Feature() = default;

  void NewFeature();
  void ProcessAudioFrame(const int16_t* x, float* out);
  void ComputeSpectrum(float* spectrum);
  void ComputeFrame(const float* spectrum, float* out);
  void ComputeMelPowerSpectrum(const float* power, float* mel) const;

  // Step cutting of a piece of input (see f0Interface::ExtractToneFeature).
  bool AttachLeftoverAudio(const int16_t* samples, int count);
  void UpdateOffsetAudio(bool from_leftover, int& offset);
  void SaveLeftoverAudio(const int16_t* samples, int count, int remaining);

  int32_t extDim;
  int32_t stride;
  int32_t leftoverCount;
  int32_t bufferedCount;
  int16_t leftover[320];
  float samples8k[260];
  float window[200];
  float melFilters[23][129];
  f0Preprocess preprocess;
  f0FindPitch findPitch;
  f0PostProcess postProcess;

 private:
  void fft256(std::complex<double>* data) const;
  std::complex<double> twiddle_[128];
  int bitrev_[256];
};

}  // namespace frontend
}  // namespace asr
