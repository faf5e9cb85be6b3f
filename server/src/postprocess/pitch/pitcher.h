// Autocorrelation pitch tracker: one fundamental frequency per 10 ms frame of
// 16 kHz audio (0 = unvoiced). Each frame's Hanning-windowed autocorrelation
// is divided by the window's own autocorrelation; its maxima, refined by
// parabolic and windowed-sinc interpolation, become candidates, and a
// dynamic-programming path through the candidates (octave, octave-jump and
// voicing costs) picks one per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/status.h"

namespace PPitcher {

// Fixed analysis settings, shared read-only by every tracker.
struct global_param {
  double sample_period = 1.0 / 16000.0;  // seconds per sample
  double pitch_floor = 60.0;             // Hz: longest period, candidate placement
  int periods_per_window = 3;            // gives the maximum lag
  double silence_threshold = 0.03;       // unvoiced strength
  double voicing_threshold = 0.45;       // candidate test (half of it) and unvoiced strength
  double octave_cost = 0.01;             // per octave, candidate placement and path strength
  double octave_jump_cost = 0.35;        // per octave between voiced frames
  double voiced_unvoiced_cost = 0.14;    // between a voiced and an unvoiced frame
  double pitch_ceiling = 600.0;          // Hz: above it a candidate counts as unvoiced in the path
  double global_peak = 0.9;              // intensity reference (samples scaled to [-1, 1))
  double interpolation_depth = 0.5;      // gives interpolation_range
  int window_length = 550;               // samples
  int half_window = 275;
  int longest_period = 266;       // 16000 / 60: local-mean span
  int half_longest_period = 134;  // local-peak span
  int interpolation_range = 275;  // lags kept for interpolation (550 * 0.5)
  int max_lag = 185;              // candidate lags are below it (550 / 3 + 2)
  int fft_size = 1024;
  std::vector<double> window;                  // Hanning, w(i) = 0.5 - 0.5 cos(2 pi (i + 1) / 551)
  std::vector<double> window_autocorrelation;  // of the zero-padded window, lag 0 = 1

  // The process-wide set, built on first use.
  static const global_param& instance();

 private:
  global_param();
};

constexpr int kMaxCandidates = 15;
constexpr int kFrameStep = 160;     // samples per frame (10 ms)
constexpr int kMinBuffered = 1100;  // samples needed ahead of a frame's start
constexpr int kRingSize = 11000;    // ring buffer of scaled samples
constexpr int kSampleRate = 16000;

struct candidate {
  double frequency = 0.0;  // Hz; 0 for the unvoiced candidate
  double strength = 0.0;
};

struct frame {
  double intensity = 0.0;                // local peak relative to global_peak, at most 1
  int count = 1;                         // candidates held, 1 to kMaxCandidates
  candidate candidates[kMaxCandidates];  // 0 is always the unvoiced candidate
  int chosen = 0;                        // candidate picked by the path search
};

// Analysis of one frame: the 550 samples (scaled to [-1, 1)) from `s` on.
// The candidates do not change when the samples are scaled by a power of
// two (every step is exact under such scaling); the intensity does, and is
// computed from `peak`, the windowed frame's local peak, which the analysis
// also returns. `scratch` holds the working buffers of one thread.
struct FrameScratch {
  std::vector<float> work;    // fft_size scratch values
  std::vector<double> frame;  // windowed frame, zero-padded to fft_size
  std::vector<double> lags;   // normalised autocorrelation r(-range) ... r(range)
  FrameScratch();
};
frame analyse_frame(const float* s, FrameScratch& scratch, double& peak);

// Intensity of a frame whose windowed local peak is `peak`.
double frame_intensity(double peak);

// The dynamic-programming path through the candidates of `frames` (sets
// each frame's chosen candidate).
void search_frames(std::vector<frame>& frames);

// One analysis; create one per recording (or reuse: each run starts afresh).
class pitcher {
 public:
  pitcher();
  ~pitcher();
  pitcher(const pitcher&) = delete;
  pitcher& operator=(const pitcher&) = delete;

  // Analyses count samples from scratch and runs the path search. Frame k
  // covers samples 160k ... 160k + 549; N samples give (N - 1100) / 160 + 1
  // frames when N >= 1100, none otherwise. A null pointer or a count below 1
  // analyses nothing. frames_out receives the frame count. Returns 0.
  int offline_process(const int16_t* samples, int count, int& frames_out);

  // Writes the chosen frequency of frames first ... first + count - 1.
  // Returns pev::kErrFailed (writing nothing) when fewer than max(1, count) frames exist
  // from first on, 0 otherwise.
  int get_pitch(float* values, int first, int count) const;

  int frame_count() const { return static_cast<int>(frames_.size()); }
  const std::vector<frame>& frames() const { return frames_; }

 private:
  void buf_append_data(const int16_t* samples, int count);
  void search_path(int& frames_out, bool force);

  const global_param& param_;
  std::vector<float> ring_;  // kRingSize samples, then a mirror of the first window_length
  long written_ = 0;         // samples appended since the reset
  long read_ = 0;            // start of the next frame (absolute sample index)
  int frame_counter_ = 0;
  std::vector<frame> frames_;
  FrameScratch scratch_;
};

// The frame analyses of a whole recording, made as its samples arrive, so
// that the track of any stretch of it that starts on the 160-sample frame
// grid (a sentence of a take) needs only the path search later. Frame g
// covers samples 160g ... 160g + 549. A track is made for the samples
// scaled by a power of two (the amplification of the take), exactly as the
// tracker makes it from the scaled samples themselves.
class FrameStore {
 public:
  FrameStore();
  // Analyses every frame the samples complete.
  void append(const int16_t* samples, size_t count);
  void clear();
  // Room for the frames of a take of `samples`, so that appending never
  // moves what was analysed (virtual memory: pages are touched as frames
  // arrive).
  void reserve(uint64_t samples);
  // Samples appended so far.
  uint64_t samples() const { return count_; }

  // The track (one value per frame, as offline_process and get_pitch give
  // it) of samples[first, first + count) scaled by `gain`, a power of two.
  // False, leaving `pitch` empty, when `first` is not on the frame grid, the
  // store lacks a frame, or `samples` (the recording itself) differs from
  // what was appended over that stretch.
  bool track(const std::vector<int16_t>& samples, uint64_t first, uint64_t count, double gain,
             std::vector<float>& pitch) const;

 private:
  std::vector<frame> frames_;
  std::vector<double> peaks_;        // windowed local peak of each frame, unscaled
  std::vector<uint64_t> checksums_;  // of each frame's first 160 samples
  std::vector<float> pending_;       // scaled samples from the next frame's start on
  std::vector<int16_t> raw_;         // the same, as given (for the checksums)
  uint64_t count_ = 0;
  FrameScratch scratch_;
};

}  // namespace PPitcher
