// Log mel filterbank features with per-call or running mean/variance
// normalisation, written frame by frame into the front end's float ring.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "frontend/circular_array.h"

struct kiss_fftr_state;

namespace asr {
namespace frontend {

struct FEATURE_BASEINFO {
  char target_kind[256];
  char cms_file[256];
  int32_t source_rate;  // sample period, 100 ns units
  int32_t target_rate;  // frame period, 100 ns units
  int32_t max_frames;
  bool zero_global_mean;
  int32_t channels;
  int32_t cepstra;
  int32_t cep_lifter;
  int32_t window_size;  // 100 ns units
  float low_freq;
  float high_freq;
  int32_t lpc_order;
  float compress_fact;
  bool norm_energy;
  float energy_scale;
  float sil_floor;
  bool do_rasta;
  bool do_cep;
  bool do_gain;
  int32_t step_size;
  float f_pole;
  float f_cep_lifter;
  int32_t cms_mode;
  int32_t seg_pkt_len;
  int32_t target_dim;
  int32_t tone_dim;
};

// Reads the feature settings (defaults for missing keys) and joins CMSFILE
// with `dir`. pev::kErrFailed when the file cannot be opened or the joined path is too long.
int load_plp_conf(FEATURE_BASEINFO* settings, int max_frames, const char* dir, const char* name);

class PLP {
 public:
  PLP() = default;
  ~PLP();
  PLP(const PLP&) = delete;
  PLP& operator=(const PLP&) = delete;

  // Validates the settings and builds the tables. pev::kErrFailed (after printing the
  // reason) on invalid settings or an unreadable CMS table; the object is
  // then unusable. `cms_file` is needed when CMSMODE is 1.
  int init(const FEATURE_BASEINFO& settings, FILE* cms_file);

  // All frames that fit in `count` samples, normalised and written from
  // `ring_it` on at a stride of D + T floats. pev::kErrFailed on bad arguments.
  int extract_feature(const int16_t* samples, int count, CircularArray<float>::iterator ring_it,
                      CircularArray<float>& ring, int* out_count, int packet);
  int re_extract_feature(CircularArray<float>::iterator ring_it, CircularArray<float>& ring, int packet);
  void cms_reset() { pending_reset_ = true; }
  int get_offset() const { return 0; }

  void set_tone_dim(int t) { tone_dim_ = t; }
  int tone_dim() const { return tone_dim_; }
  int target_dim() const { return dim_; }
  int window() const { return win_; }
  int shift() const { return shift_; }
  int max_frames() const { return max_frames_; }
  int channels() const { return channels_; }
  int fft_length() const { return fft_len_; }
  int last_frames() const { return last_frames_; }
  // Log filterbank values of frame i of the last call (M values).
  const float* last_log_fbank(int i) const { return &logfb_[static_cast<size_t>(i) * channels_]; }

 private:
  // Steps of init: the settings checked (a message printed and
  // pev::kErrFailed when unusable), the CMS table read, the window and the
  // filterbank tables built.
  int check_settings(const FEATURE_BASEINFO& s) const;
  int read_cms_table(FILE* cms_file);
  void build_window();
  int build_filterbank(const FEATURE_BASEINFO& s);
  void compute_frame(const int16_t* x, float* logfb);
  void build_frame(const float* logfb, float* frame) const;
  void normalise(int n, bool per_call);
  int write_frames(int n, CircularArray<float>::iterator ring_it, CircularArray<float>& ring) const;

  bool ready_ = false;
  int cms_mode_ = 0;
  int seg_pkt_len_ = 0;
  int dim_ = 0;       // D
  int tone_dim_ = 0;  // T
  int channels_ = 0;  // M
  int shift_ = 0;     // S
  int win_ = 0;       // N
  int fft_len_ = 0;   // F
  int klo_ = 0, khi_ = 0;
  int max_frames_ = 0;
  std::vector<float> hamming_;
  std::vector<int> low_chan_;
  std::vector<float> low_weight_;
  std::vector<float> cms_mean0_, cms_var0_;
  std::vector<float> run_mean_, run_var_;
  bool pending_reset_ = true;
  std::vector<float> logfb_;
  std::vector<float> frames_;
  int last_frames_ = 0;
  // Work buffers of one frame.
  std::vector<float> fft_in_;
  std::vector<float> fft_out_;  // interleaved complex, F/2 + 1 bins
  std::vector<float> chan_;
  kiss_fftr_state* fft_ = nullptr;
};

}  // namespace frontend
}  // namespace asr
