// Preparation of a sentence's tracks before prosody detection: amplification
// by a power of two, the pitch track (tracked again on audio shifted up five
// semitones when too few frames are voiced) and the energy track.
#pragma once

#include <cstdint>
#include <vector>

#include "postprocess/pitch/pitcher.h"

namespace pev {
namespace post {

class PreDetection {
 public:
  // Appends the samples shifted left by the largest number of bits that
  // keeps the peak within target's bit length (15 bits for 32767); peak
  // receives the shifted peak magnitude (at most 32767). Silent input is
  // appended unchanged with peak 0. flag is not used.
  static void amplify_wav_data(std::vector<int16_t>& out, const std::vector<int16_t>& in, int16_t& peak, int16_t target,
                               bool flag);

  // One value per 10 ms frame (0 = unvoiced). When fewer than 30 % of the
  // frames are voiced, the samples are shifted up five semitones in place and
  // tracked again; that track (of the shifted audio, about 1.335 times the
  // speaker's pitch) is the result. Silent audio (peak 0) is never shifted.
  // Returns 0.
  static int get_pitch_by_wav(std::vector<float>& pitch, std::vector<int16_t>& samples, int16_t& peak);

  // get_pitch_by_wav over amplified[begin, end), where `amplified` is
  // `samples` scaled by a power of two (amplify_wav_data): the first track
  // comes from the frames `store` analysed while the samples arrived when it
  // holds them (the same values, without analysing the stretch again),
  // otherwise the stretch is tracked. `amplified` is left as it is. Returns 0.
  static int get_pitch_of_span(std::vector<float>& pitch, const PPitcher::FrameStore* store,
                               const std::vector<int16_t>& samples, const std::vector<int16_t>& amplified,
                               uint64_t begin, uint64_t end, int16_t& peak);

  // Shifts count samples by the given semitones, keeping their duration; in
  // and out may be the same buffer. The output lags the phase vocoder by 512
  // samples, so its last samples come from silence. Results saturate to the
  // 16-bit range; a peak of 0 copies the input.
  static void pitch_shift(int64_t semitones, const int16_t* in, int count, int16_t* out, int16_t& peak);

  // ln of the variance of 400-sample frames every 160 samples (0 for a zero
  // variance); empty below 400 samples. Returns 0.
  static int get_energy_by_wav(std::vector<float>& energy, const int16_t* samples, const uint64_t& count);

  // Short-time Fourier pitch shifter over frames of frame_size (a power of two
  // up to 8192) with the given oversampling; in and out may be the same
  // buffer. Its own latency is frame_size - frame_size / oversampling.
  // Invalid geometry leaves out untouched.
  static void phase_vocoder_pitch_shift(float factor, int64_t count, int64_t frame_size, int64_t oversampling,
                                        float sample_rate, const float* in, float* out);

  // In-place complex FFT of size points as interleaved (re, im) floats; sign
  // -1 forward, +1 inverse; unscaled.
  static void phase_vocoder_fft(float* buffer, int64_t size, int sign);
};

}  // namespace post
}  // namespace pev
