// Log-mel filterbank features of 16-bit PCM (the published Kaldi recipe:
// framing, dither, DC removal, pre-emphasis, window, power spectrum,
// triangular mel banks) and their normalisation by fixed global statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "recogniser/net/weights.h"
#include "tools/nuvex/tensor.h"

struct kiss_fftr_state;

namespace d2azer {

// Filterbank settings. The defaults are the values the engine uses.
struct FbankOptions {
  float blackman_coeff = 0.42f;           // coefficient of the "blackman" window
  int channel = -1;                       // channel index (negative counts as 0); the input has one channel
  float dither = 0.0f;                    // Gaussian dither amount; 0 = none
  float energy_floor = 1.0f;              // floor of the energy column (as its log); 0 = none
  float frame_length = 25.0f;             // ms
  float frame_shift = 10.0f;              // ms
  float high_freq = 0.0f;                 // upper mel edge in Hz; <= 0 is an offset from Nyquist
  bool htk_compat = false;                // with use_energy: energy column last instead of first
  float low_freq = 20.0f;                 // lower mel edge in Hz
  float min_duration = 0.0f;              // s; shorter input gives no output at all
  int num_mel_bins = 80;                  // output columns
  float preemphasis_coefficient = 0.97f;  // 0 = none
  bool raw_energy = true;                 // energy before pre-emphasis and window
  bool remove_dc_offset = true;           // subtract each frame's mean
  bool round_to_power_of_two = true;      // FFT length = next power of two of the window
  float sample_frequency = 16000.0f;      // Hz
  bool snip_edges = true;                 // only frames wholly inside the signal
  bool subtract_mean = false;             // carried; no effect
  bool use_energy = false;                // add a log-energy column
  bool use_log_fbank = true;              // log of the mel energies
  bool use_power = true;                  // power spectrum (else magnitude)
  float vtln_high = -500.0f;              // carried; no effect
  float vtln_low = 100.0f;                // carried; no effect
  float vtln_warp = 1.0f;                 // must be 1.0: warping is not provided
  std::string window_type = "povey";      // "hanning", "hamming", "povey", "rectangular", "blackman"
};

// Generalised cosine windows.
class HamMing {
 public:
  std::vector<float> coefficients;
  int window_length = 0;

  // 0.54-style Hamming window: coefficients alpha and 1 - alpha.
  void general_hamming(float* out, int M, float alpha, bool sym);
  // w[i] = sum_k c[k] cos(k f_i) on f_i = -pi + i 2 pi / (M - 1).
  void general_cosine(float* out, int M, std::vector<float> coefficients, bool sym);
};

// Per-caller buffers of the filterbank: the FFT plan, frame buffers and the
// dither generator. A session keeps one; the filterbank itself is shared.
class FbankWorkspace {
 public:
  explicit FbankWorkspace(uint32_t dither_seed = std::random_device()());
  ~FbankWorkspace();
  FbankWorkspace(const FbankWorkspace&) = delete;
  FbankWorkspace& operator=(const FbankWorkspace&) = delete;

 private:
  friend class TorchAudioFbank;
  kiss_fftr_state* plan_ = nullptr;
  int plan_size_ = 0;
  std::vector<float> padded_;    // one windowed, zero-padded frame
  std::vector<float> spectrum_;  // interleaved FFT output
  std::vector<float> energy_;    // log energy per frame
  std::vector<float> samples_;   // the input as float
  vorozeruduv::nuvex::Tensor power_;
  std::mt19937 rng_;
};

class TorchAudioFbank {
 public:
  // Stores the settings, builds the window and the mel banks, and reads the
  // statistics file when the path is not empty.
  TorchAudioFbank(const std::string& stats_path, const FbankOptions& options = FbankOptions());

  // Appends every number of a statistics file: decimal numbers separated by
  // blanks, tabs or line breaks; a token that is not a number ends its line.
  // A file that cannot be opened leaves the statistics as they are.
  void read(const std::string& path);

  // The first reason the object cannot produce normalised features of
  // `feature_width` columns: settings without a defined result, or
  // statistics that do not cover the width (empty, too few, not finite).
  NetProblem check(size_t feature_width) const;

  // Feature matrix (frames, num_mel_bins) of the samples, or one more column
  // with use_energy. Never fails; bad parameters or too few samples print one
  // line on standard output each (and give no frames).
  void fbank(std::vector<int16_t> samples, vorozeruduv::nuvex::Tensor* out) const;
  void fbank(const int16_t* samples, size_t n, vorozeruduv::nuvex::Tensor* out, FbankWorkspace& work) const;

  // Normalises a 2-D matrix in place: (x - mean[c]) * multiplier[c]. 0, or
  // kErrBadShape (matrix untouched) when it is wider than the statistics.
  int cmvn(vorozeruduv::nuvex::Tensor* feats) const;

  const std::vector<float>& cmvn_stats() const { return cmvn_stats_; }
  const FbankOptions& options() const { return options_; }
  int window_shift() const { return window_shift_; }
  int window_size() const { return window_size_; }
  int padded_window_size() const { return padded_window_size_; }
  // Number of frames `fbank` gives for n samples.
  size_t frame_count(size_t n) const;

  // Window of window_size points for a window type (the window is undefined
  // for an unknown type and left as zeros).
  static void feature_window_function(float* window, const std::string& window_type, const int& window_size,
                                      const float& blackman_coeff);
  // num_bins x padded/2 triangular banks, and the centre frequencies.
  static void get_mel_banks(vorozeruduv::nuvex::Tensor* banks, float* center_freqs, const int& num_bins,
                            const int& padded_window_size, const float& sample_frequency, const float& low_freq,
                            float high_freq, const float& vtln_low, const float& vtln_high, const float& vtln_warp);

  static constexpr float ms_to_s = 0.001f;
  static constexpr float epsilon = 1.1920929e-07f;

 private:
  void report_parameters(size_t n) const;
  void frame_samples(const float* signal, size_t n, size_t frame, float* dst) const;
  void process_frame(float* frame, float* log_energy, FbankWorkspace& work) const;

  FbankOptions options_;
  std::vector<float> cmvn_stats_;
  int window_shift_ = 0;
  int window_size_ = 0;
  int padded_window_size_ = 0;
  std::vector<float> window_;             // window_size points
  vorozeruduv::nuvex::Tensor mel_banks_;  // (num_mel_bins, padded/2 + 1), zero Nyquist column
};

// Streams PCM packets through a shared filterbank: keeps the samples of the
// frames not yet complete, so packets of any size give the frames of one
// pass over the whole signal (snip_edges framing).
class FbankStream {
 public:
  explicit FbankStream(const TorchAudioFbank* fbank, uint32_t dither_seed = std::random_device()())
      : fbank_(fbank), work_(dither_seed) {}

  // Appends a packet; `frames` receives the frames it completes (possibly 0 rows).
  void push(const int16_t* samples, size_t n, vorozeruduv::nuvex::Tensor* frames);
  // Forgets the pending samples (start of an utterance).
  void reset() { pending_.clear(); }

 private:
  const TorchAudioFbank* fbank_;
  FbankWorkspace work_;
  std::vector<int16_t> pending_;
};

}  // namespace d2azer
