// Audio-quality hints of an utterance: signal-to-noise ratio, share of
// clipped samples, volume and the tip code that tells the host what is wrong
// with the recording.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "core/record.h"

namespace pev {

// Fills snr (dB, -20 .. 60), clip (share of |x| > 32000), volume (dB of the
// mean magnitude relative to full scale, plus 90, 0 .. 90) and, when a test
// fires, tip_id: "90004" clipping, "90003" low volume or no samples,
// "90002" too short (under 3840 samples) or too faint, "90005" noisy; with
// edge_word_flag (first or last reference word deleted) "90001" when no test
// fires. The SNR runs on the 48000 samples from start_sample when the span
// start .. end (either may be null) is longer than that, otherwise on every
// sample.
void get_audio_info(AudioInfo& info, const std::vector<int16_t>& pcm, bool& edge_word_flag,
                    const uint64_t* start_sample = nullptr, const uint64_t* end_sample = nullptr);

}  // namespace pev

namespace audioprocess {
namespace snr {

// Signal-to-noise estimate in dB by power spectral subtraction: 20 ms Hamming
// frames every 10 ms, an over-subtraction factor from each frame's SNR, a
// spectral floor, and the noise spectrum updated on frames whose SNR is below
// noise_threshold_db (old spectrum weighted by noise_smoothing). The result
// is the energy of the enhanced signal over the energy removed; 0 for fewer
// than five frames.
float SNR_singlech(const std::vector<int16_t>& pcm, const uint64_t& sample_rate, const uint64_t& noise_threshold_db,
                   const float& noise_smoothing);

}  // namespace snr

float SNR_singlech(const std::vector<int16_t>& pcm, const uint64_t& sample_rate, const uint64_t& noise_threshold_db,
                   const float& noise_smoothing);

// Forward FFT of n real values (imaginary parts 0) into out (resized to n);
// unscaled.
void fft(std::vector<std::complex<float>>& out, const float* x, int n);
// Inverse FFT of n complex values into out (resized to n), divided by n.
void ifft(std::vector<std::complex<float>>& out, const std::complex<float>* X, int n);

}  // namespace audioprocess
