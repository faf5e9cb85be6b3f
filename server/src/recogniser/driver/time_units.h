// Conversions between the driver's units of time: PCM bytes (16-bit, two
// per sample), samples, 10 ms voice-activity frames, encoder frames (one per
// `subsampling` 10 ms feature frames) and milliseconds. Every name carries
// its unit; integer divisions truncate.
#pragma once

#include <cstdint>

namespace d2azer {

struct TimeUnits {
  int64_t sample_rate = 16000;  // samples per second
  int64_t subsampling = 4;      // feature frames per encoder frame

  static constexpr int64_t kBytesPerSample = 2;
  static constexpr int64_t kVadFrameMs = 10;

  // Samples per millisecond (16 at 16 kHz).
  int64_t samples_per_ms() const { return sample_rate / 1000; }
  // Bytes of one 10 ms voice-activity frame (320 at 16 kHz).
  int64_t bytes_per_vad_frame() const { return samples_per_ms() * kVadFrameMs * kBytesPerSample; }

  int64_t bytes_to_ms(int64_t bytes) const { return sample_rate > 0 ? bytes * 1000 / sample_rate / 2 : 0; }
  int64_t samples_to_ms(int64_t samples) const { return sample_rate > 0 ? samples * 1000 / sample_rate : 0; }
  int64_t bytes_to_vad_frames(int64_t bytes) const {
    return bytes_per_vad_frame() > 0 ? bytes / bytes_per_vad_frame() : 0;
  }
  int64_t vad_frames_to_bytes(int64_t frames) const { return frames * bytes_per_vad_frame(); }
  int64_t vad_frames_to_samples(int64_t frames) const { return frames * samples_per_ms() * kVadFrameMs; }
  // End of encoder frame `frame` in ms from the start of the segment's search.
  int64_t encoder_frame_end_ms(int64_t frame) const { return frame * subsampling * kVadFrameMs; }
  // Encoder frame holding a 10 ms frame position (an end of speech).
  int64_t vad_frames_to_encoder_frames(int64_t frames) const { return subsampling > 0 ? frames / subsampling : 0; }
};

}  // namespace d2azer
