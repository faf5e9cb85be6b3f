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
  void process_frame(int frame_start);
  void search_path(int& frames_out, bool force);
  void autocorrelation(const double* x);
  void add_candidate(frame& f, double frequency, double strength) const;

  const global_param& param_;
  std::vector<float> ring_;  // kRingSize samples, then a mirror of the first window_length
  long written_ = 0;         // samples appended since the reset
  long read_ = 0;            // start of the next frame (absolute sample index)
  int frame_counter_ = 0;
  std::vector<frame> frames_;
  std::vector<float> work_;    // fft_size scratch values
  std::vector<double> frame_;  // windowed frame, zero-padded to fft_size
  std::vector<double> lags_;   // normalised autocorrelation r(-range) ... r(range)
};

}  // namespace PPitcher
