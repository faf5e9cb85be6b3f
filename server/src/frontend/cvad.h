// Speech end-point state machine over neural frame scores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/circular_array.h"
#include "frontend/vad_dnn.h"

namespace asr {
namespace frontend {

struct vad_conf_t {
  int32_t max_frames;
  char model_path[256];
  char weights_path[256];
  int32_t feat_dim;
  int32_t left;
  int32_t right;
  int32_t ignore_sil;
  int32_t skip;
  int32_t smooth_size;
  float smooth_alpha;
  float threshold;
  int32_t reset_frames;
  int32_t adv_init;
  int32_t adv_after;
  int32_t end_frames;
  int32_t use_client_vad;
  int32_t do_vad;
  int32_t do_eos;
  int32_t do_tos;
  int32_t tos_frames;
  int32_t do_fast_cut;
  int32_t wait_frames;
  int32_t reset_frames2;
  int32_t adv2;
  int32_t end_frames2;
  float initial_score;
};

// Every key but do_vad is required; pev::kErrFailed when the file cannot be opened, a key
// is missing or a model path does not fit.
int load_vad_conf(const char* dir, const char* name, vad_conf_t* conf);

class CVad {
 public:
  // Takes ownership of `conf` (allocated with new). Throws std::runtime_error
  // when the settings, the model or the state weights are unusable; nothing
  // stays allocated then.
  explicit CVad(vad_conf_t* conf);
  ~CVad();
  CVad(const CVad&) = delete;
  CVad& operator=(const CVad&) = delete;

  void restart(int reset_frames);

  // `count` new frames at float ring position ring_pos, absolute index `first`
  // in the flag ring. Empty text on success, otherwise the reason. Calls
  // longer than the per-pass tables are split into passes that fit.
  std::string AddWaveData(int packet, long long ring_pos, CircularArray<float>& ring, int count, int first,
                          CircularArray<VadType>& flags, int client_first, CircularArray<VadType>& client_flags);

  // Frames one pass can take at most.
  int max_pass_frames() const;
  const vad_conf_t& conf() const { return *conf_; }

 private:
  std::string add_pass(int packet, long long ring_pos, CircularArray<float>& ring, int count, int first,
                       CircularArray<VadType>& flags, CircularArray<VadType>& client_flags);
  // Steps of one pass: frame scores of the network (false when it fails),
  // smoothed speech decisions, the speech intervals (their count), and the
  // flags at the start of the pass, between its intervals and at its end.
  bool score_frames(int packet, long long ring_pos, CircularArray<float>& ring, int len);
  void smooth_and_decide(int len, long long abs0, CircularArray<VadType>& client_flags);
  int find_intervals(int len, int pending);
  void start_of_pass(int K, int D, bool last);
  void inside_pass(int K);
  void end_of_pass(int K, int D, bool last);
  void set_flag(int rel, VadType v);
  void set_range(int from, int to_excl, VadType v);
  void end_speech(int c, int pause);
  // Ends speech at c after a pause and marks speech starting again at start.
  void end_and_restart(int c, int pause, int start);
  // Ends speech at c and waits in silence until `end`; returns the silence
  // carried into the next pass.
  int end_and_wait(int c, int pause, int end, int right_context, bool last);
  void restore_params();
  float history_score(int j) const;

  vad_conf_t* conf_ = nullptr;
  _vad_dnn_t* net_ = nullptr;
  std::vector<float> row_scores_, frame_scores_;
  std::vector<uint8_t> decisions_;
  std::vector<int> starts_, ends_;
  std::vector<float> history_, new_history_;
  int history_valid_ = 0;
  float smooth_ = 0.0f;
  float last_row_score_ = 0.0f;
  int carry_ = 0;
  int pending_ = 0;
  int silence_ = 0;
  bool waiting_ = false;
  bool started_ = false;
  int Q_ = 0, A_ = 0, E_ = 0, Q0_ = 0;
  long long total_ = 0;
  long long speech_start_ = 0;
  long long last_speech_ = -1;
  // Per-call view of the flag ring.
  CircularArray<VadType>* flags_ = nullptr;
  long long flag_first_ = 0;
  long long flag_floor_ = 0;
};

}  // namespace frontend
}  // namespace asr
