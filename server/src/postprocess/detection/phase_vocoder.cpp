// Short-time Fourier pitch shifter: each analysis frame's bins are turned
// into true frequencies from their phase advance, moved to the bins of the
// shifted frequencies, resynthesised with accumulated phases and
// overlap-added.
#include <cmath>
#include <vector>

#include "postprocess/detection/pre_detection.h"

namespace pev {
namespace post {

namespace {

constexpr int64_t kMaxFrame = 8192;

// Every buffer of one call, zeroed at its start.
struct VocoderState {
  // The accumulator has twice the frame length so that a full frame can be copied down from offset
  // step. The work buffer has the same size because it holds real and imaginary parts in turn. The
  // spectra keep only bins 0 to frame / 2.
  explicit VocoderState(int64_t frame)
      : in_queue(static_cast<size_t>(frame), 0.0f),
        out_queue(static_cast<size_t>(frame), 0.0f),
        accumulator(static_cast<size_t>(2 * frame), 0.0f),
        work(static_cast<size_t>(2 * frame), 0.0f),
        window(static_cast<size_t>(frame)),
        last_phase(static_cast<size_t>(frame / 2 + 1), 0.0),
        sum_phase(static_cast<size_t>(frame / 2 + 1), 0.0),
        magnitude(static_cast<size_t>(frame / 2 + 1), 0.0f),
        frequency(static_cast<size_t>(frame / 2 + 1), 0.0f),
        shifted_magnitude(static_cast<size_t>(frame / 2 + 1), 0.0f),
        shifted_frequency(static_cast<size_t>(frame / 2 + 1), 0.0f) {
    for (int64_t k = 0; k < frame; ++k) {
      // A Hann window, 0 at the first sample and 1 in the middle. Dividing by frame, not frame -
      // 1, makes it periodic.
      window[static_cast<size_t>(k)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * k / frame));
    }
  }
  std::vector<float> in_queue, out_queue, accumulator, work, window;
  std::vector<double> last_phase, sum_phase;
  std::vector<float> magnitude, frequency, shifted_magnitude, shifted_frequency;
};

struct Geometry {
  int64_t frame, oversampling, step;
  double spacing;   // Hz per bin
  double expected;  // phase advance of bin 1 per step
};

void analyse(VocoderState& s, const Geometry& g) {
  const int64_t half = g.frame / 2;
  for (int64_t k = 0; k < g.frame; ++k) {
    s.work[static_cast<size_t>(2 * k)] = s.in_queue[static_cast<size_t>(k)] * s.window[static_cast<size_t>(k)];
    s.work[static_cast<size_t>(2 * k + 1)] = 0.0f;
  }
  PreDetection::phase_vocoder_fft(s.work.data(), g.frame, -1);
  for (int64_t k = 0; k <= half; ++k) {
    const size_t b = static_cast<size_t>(k);
    const double re = s.work[2 * b], im = s.work[2 * b + 1];
    const double phase = std::atan2(im, re);
    // Subtracting the advance expected of bin k leaves only the deviation from its centre
    // frequency. The previous phase must be read before the next line replaces it.
    double advance = phase - s.last_phase[b] - static_cast<double>(k) * g.expected;
    s.last_phase[b] = phase;
    // An advance of 3.5 pi becomes -0.5 pi, so the result lies between -pi and pi.
    advance = std::remainder(advance, 2.0 * M_PI);  // to the nearest even multiple of pi
    s.magnitude[b] = static_cast<float>(2.0 * std::sqrt(re * re + im * im));
    // With oversampling 4, a remaining advance of pi / 2 places the frequency one whole bin
    // spacing above the bin's centre.
    s.frequency[b] = static_cast<float>(k * g.spacing + g.oversampling * advance / (2.0 * M_PI) * g.spacing);
  }
}

// With factor 1.5, bins 3 and 4 go to 4 and 6 and leave bin 5 empty. With factor 0.5, bins 2 and 3
// both land on 1: their magnitudes add up and the later bin's frequency stays. The clearing is
// needed because magnitudes are added, not assigned.
void shift_bins(VocoderState& s, const Geometry& g, float factor) {
  const int64_t half = g.frame / 2;
  std::fill(s.shifted_magnitude.begin(), s.shifted_magnitude.end(), 0.0f);
  std::fill(s.shifted_frequency.begin(), s.shifted_frequency.end(), 0.0f);
  for (int64_t k = 0; k <= half; ++k) {
    const auto target = static_cast<int64_t>(std::floor(static_cast<double>(k) * factor));
    // Content moved above the top bin is dropped, not folded back.
    if (target < 0 || target > half) continue;
    s.shifted_magnitude[static_cast<size_t>(target)] += s.magnitude[static_cast<size_t>(k)];
    s.shifted_frequency[static_cast<size_t>(target)] = s.frequency[static_cast<size_t>(k)] * factor;
  }
}

void synthesise(VocoderState& s, const Geometry& g) {
  const int64_t half = g.frame / 2;
  for (int64_t k = 0; k <= half; ++k) {
    const size_t b = static_cast<size_t>(k);
    // Reverses the step from phase to frequency in analyse. An empty bin has frequency 0, a
    // deviation of -k, which cancels k times the expected advance, so its accumulated phase stands
    // still.
    const double deviation = (s.shifted_frequency[b] - k * g.spacing) / g.spacing;
    s.sum_phase[b] += 2.0 * M_PI * deviation / g.oversampling + k * g.expected;
    s.work[2 * b] = static_cast<float>(s.shifted_magnitude[b] * std::cos(s.sum_phase[b]));
    s.work[2 * b + 1] = static_cast<float>(s.shifted_magnitude[b] * std::sin(s.sum_phase[b]));
  }
  // The upper bins still hold the analysis spectrum and must be cleared. Only real parts are read
  // after the transform, so the lower half is enough.
  std::fill(s.work.begin() + 2 * (half + 1), s.work.end(), 0.0f);
  PreDetection::phase_vocoder_fft(s.work.data(), g.frame, 1);
  const double gain = 2.0 / (static_cast<double>(half) * g.oversampling);
  for (int64_t k = 0; k < g.frame; ++k) {
    const size_t b = static_cast<size_t>(k);
    s.accumulator[b] += static_cast<float>(gain * s.window[b] * s.work[2 * b]);
  }
  // The first step of samples is finished here, because the next frame begins one step later and
  // adds nothing to them.
  std::copy(s.accumulator.begin(), s.accumulator.begin() + g.step, s.out_queue.begin());
  // Move the accumulator and the input queue on by one step; the upper half
  // of the accumulator is never written, so zeros move in.
  std::copy(s.accumulator.begin() + g.step, s.accumulator.begin() + g.step + g.frame, s.accumulator.begin());
  // Keeps the newest frame - step inputs, which the next frame overlaps.
  std::copy(s.in_queue.begin() + g.step, s.in_queue.end(), s.in_queue.begin());
}

}  // namespace

// Output lags the input by frame_size samples, and the last ones are not flushed. Rejected
// arguments return with the output buffer untouched.
void PreDetection::phase_vocoder_pitch_shift(float factor, int64_t count, int64_t frame_size, int64_t oversampling,
                                             float sample_rate, const float* in, float* out) {
  // A power of two shares no bit with the number below it: 1024 & 1023 is 0. The minimum of 2
  // keeps half at 1 or more, so the gain never divides by zero.
  const bool power_of_two = frame_size >= 2 && (frame_size & (frame_size - 1)) == 0;
  if (in == nullptr || out == nullptr || count <= 0 || !power_of_two || frame_size > kMaxFrame || oversampling < 1 ||
      frame_size % oversampling != 0) {
    return;
  }
  Geometry g;
  g.frame = frame_size;
  g.oversampling = oversampling;
  // A frame of 1024 with oversampling 4 gives a step of 256 and an expected advance of pi / 2; at
  // 16000 Hz the bins lie 15.625 Hz apart.
  g.step = frame_size / oversampling;
  g.spacing = static_cast<double>(sample_rate) / static_cast<double>(frame_size);
  g.expected = 2.0 * M_PI * static_cast<double>(g.step) / static_cast<double>(frame_size);
  const int64_t latency = frame_size - g.step;
  VocoderState s(frame_size);
  // Starting behind the zeroed part of the queue means one step of input is enough for the first
  // frame.
  int64_t position = latency;
  for (int64_t i = 0; i < count; ++i) {
    // Read the input before writing the output: the buffers may be one.
    s.in_queue[static_cast<size_t>(position)] = in[i];
    out[i] = s.out_queue[static_cast<size_t>(position - latency)];
    // With frame 1024 and step 256, the position runs from 768 to 1023, so the three stages run
    // once per 256 samples. They must keep this order, since each reads what the one before left
    // in the state.
    if (++position < frame_size) continue;
    position = latency;
    analyse(s, g);
    shift_bins(s, g, factor);
    synthesise(s, g);
  }
}

}  // namespace post
}  // namespace pev
