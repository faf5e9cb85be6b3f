/*
 * Scales 16-bit audio and derives a pitch and an energy track from it. amplify_wav_data yields the
 * scaled samples and their peak; that peak then travels with them, since pitch_shift divides by it
 * and a 0 marks silence. get_pitch_of_span takes ready frames from the store when it can and
 * otherwise goes through get_pitch_by_wav; both routes shift and track again when too few frames
 * are voiced. Energy is computed independently of pitch.
 */
#include "postprocess/detection/pre_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "postprocess/pitch/pitch_fft.h"
#include "postprocess/pitch/pitcher.h"

namespace pev {
namespace post {

namespace {

constexpr double kVoicedPitch = 0.001;   // track values above it are voiced frames
constexpr double kMinVoicedShare = 0.3;  // below it the audio is shifted and tracked again
constexpr int64_t kShiftSemitones = 5;
constexpr int kShiftFrame = 512;  // phase-vocoder frame, also the output lag
constexpr int kShiftOversampling = 4;
constexpr float kSampleRate = 16000.0f;
constexpr int kEnergyFrame = 400;
constexpr int kEnergyStep = 160;

// Counts the bits up to the highest set one: 5 gives 3, 32767 gives 15, 0 gives 0.
int bit_length(long v) {
  int bits = 0;
  for (; v > 0; v >>= 1) ++bits;
  return bits;
}

// Clamping comes before the cast, because converting an out-of-range double to int16_t is
// undefined.
int16_t saturate(double v) { return static_cast<int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0)); }

std::vector<float> track_pitch(const std::vector<int16_t>& samples) {
  PPitcher::pitcher tracker;
  int frames = 0;
  tracker.offline_process(samples.data(), static_cast<int>(samples.size()), frames);
  std::vector<float> pitch(static_cast<size_t>(frames), 0.0f);
  if (frames > 0) tracker.get_pitch(pitch.data(), 0, frames);
  return pitch;
}

// Divides by the frame count, so callers must rule out an empty track first. Exactly 3 voiced
// frames of 10 still pass.
bool mostly_voiced(const std::vector<float>& pitch) {
  const auto voiced = std::count_if(pitch.begin(), pitch.end(), [](float v) { return v > kVoicedPitch; });
  return static_cast<double>(voiced) / static_cast<double>(pitch.size()) >= kMinVoicedShare;
}

// The power of two that `amplified` is `samples` scaled by (1 for silence);
// 0 when the two are not so related at their first sound.
double amplification_gain(const std::vector<int16_t>& samples, const std::vector<int16_t>& amplified) {
  if (samples.size() != amplified.size()) return 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] == 0) continue;
    // Multiplying back rejects a remainder: 3 and 24 give 8, while 3 and 25 also divide to 8 but
    // return 0. Samples after the first non-zero one are not compared.
    const long gain = static_cast<long>(amplified[i]) / samples[i];
    const bool power_of_two = gain > 0 && (gain & (gain - 1)) == 0;
    return power_of_two && static_cast<long>(samples[i]) * gain == amplified[i] ? static_cast<double>(gain) : 0.0;
  }
  return 1.0;
}

}  // namespace

void PreDetection::amplify_wav_data(std::vector<int16_t>& out, const std::vector<int16_t>& in, int16_t& peak,
                                    int16_t target, bool /*flag*/) {
  long top = 0;
  for (int16_t x : in) top = std::max(top, std::labs(static_cast<long>(x)));
  // A peak of 1000 has 10 bits, so a 15-bit target shifts by 5: gain 32, new peak 32000. A peak
  // already as long as the target gets gain 1; nothing is attenuated.
  const int shift = std::max(0, bit_length(std::max<long>(target, 0)) - bit_length(top));
  const long gain = 1L << shift;
  out.reserve(out.size() + in.size());
  // The shift keeps every sample within 16 bits: |x| * gain < 2^15.
  for (int16_t x : in) out.push_back(static_cast<int16_t>(x * gain));
  peak = static_cast<int16_t>(std::min(top * gain, 32767L));
}

int PreDetection::get_pitch_by_wav(std::vector<float>& pitch, std::vector<int16_t>& samples, int16_t& peak) {
  pitch = track_pitch(samples);
  if (pitch.empty() || peak == 0) return 0;
  if (mostly_voiced(pitch)) return 0;
  // Overwrites the caller's samples, so pass a copy if the unshifted audio is still needed.
  pitch_shift(kShiftSemitones, samples.data(), static_cast<int>(samples.size()), samples.data(), peak);
  // The second track is kept as it is (shifted pitch), as the models expect.
  pitch = track_pitch(samples);
  return 0;
}

int PreDetection::get_pitch_of_span(std::vector<float>& pitch, const PPitcher::FrameStore* store,
                                    const std::vector<int16_t>& samples, const std::vector<int16_t>& amplified,
                                    uint64_t begin, uint64_t end, int16_t& peak) {
  // Clamping end before begin guarantees begin <= end <= size, so a span past the audio becomes
  // empty.
  end = std::min<uint64_t>(end, amplified.size());
  begin = std::min(begin, end);
  const double gain = store != nullptr ? amplification_gain(samples, amplified) : 0.0;
  // A gain of 0 also stands for a null store, so the second test never dereferences one. The
  // window is a copy because get_pitch_by_wav may shift it in place.
  if (gain == 0.0 || !store->track(samples, begin, end - begin, gain, pitch)) {
    std::vector<int16_t> window(amplified.begin() + static_cast<std::ptrdiff_t>(begin),
                                amplified.begin() + static_cast<std::ptrdiff_t>(end));
    return get_pitch_by_wav(pitch, window, peak);
  }
  if (pitch.empty() || peak == 0 || mostly_voiced(pitch)) return 0;
  std::vector<int16_t> window(amplified.begin() + static_cast<std::ptrdiff_t>(begin),
                              amplified.begin() + static_cast<std::ptrdiff_t>(end));
  pitch_shift(kShiftSemitones, window.data(), static_cast<int>(window.size()), window.data(), peak);
  pitch = track_pitch(window);
  return 0;
}

void PreDetection::pitch_shift(int64_t semitones, const int16_t* in, int count, int16_t* out, int16_t& peak) {
  if (in == nullptr || out == nullptr || count <= 0) return;
  if (peak == 0) {
    if (in != out) std::copy(in, in + count, out);
    return;
  }
  const float factor = static_cast<float>(std::pow(2.0, static_cast<double>(semitones) / 12.0));
  // The vocoder output lags by a frame: the tail past the input is silence.
  std::vector<float> buffer(static_cast<size_t>(count) + kShiftFrame, 0.0f);
  // Dividing by the peak magnitude brings samples into -1 to 1, and the same factor restores the
  // level afterwards. in is fully read before out is written, which lets both be one buffer.
  const float scale = static_cast<float>(peak);
  for (int i = 0; i < count; ++i) buffer[static_cast<size_t>(i)] = static_cast<float>(in[i]) / scale;
  phase_vocoder_pitch_shift(factor, count, kShiftFrame, kShiftOversampling, kSampleRate, buffer.data(), buffer.data());
  for (int i = 0; i < count; ++i) {
    // Reading 512 ahead removes the lag; for 1000 samples the last index is 1511, still inside the
    // padded buffer.
    out[i] = saturate(static_cast<double>(buffer[static_cast<size_t>(i) + kShiftFrame]) * scale);
  }
}

int PreDetection::get_energy_by_wav(std::vector<float>& energy, const int16_t* samples, const uint64_t& count) {
  energy.clear();
  if (samples == nullptr || count < static_cast<uint64_t>(kEnergyFrame)) return 0;
  // The length check above keeps this unsigned subtraction from wrapping. 16000 samples give 15600
  // / 160 + 1 = 98 frames.
  const uint64_t frames = (count - kEnergyFrame) / kEnergyStep + 1;
  energy.reserve(frames);
  for (uint64_t f = 0; f < frames; ++f) {
    const int16_t* x = samples + f * kEnergyStep;
    float sum = 0.0f;  // exact: at most 400 * 32768 < 2^24
    for (int i = 0; i < kEnergyFrame; ++i) sum += static_cast<float>(x[i]);
    const float mean = sum / kEnergyFrame;
    float squares = 0.0f;
    for (int i = 0; i < kEnergyFrame; ++i) {
      const double d = static_cast<double>(x[i]) - static_cast<double>(mean);
      squares += static_cast<float>(d * d);
    }
    const float variance = squares / kEnergyFrame;
    // A constant frame has variance 0, whose logarithm would be minus infinity.
    energy.push_back(variance > 0.0f ? std::log(variance) : 0.0f);
  }
  return 0;
}

void PreDetection::phase_vocoder_fft(float* buffer, int64_t size, int sign) {
  if (buffer == nullptr || size < 1) return;
  // The sign is reversed for PPitcher::fft: -1 is passed as 1, and 0 or above as -1.
  PPitcher::fft(buffer, static_cast<int>(size), sign < 0 ? 1 : -1);
}

}  // namespace post
}  // namespace pev
