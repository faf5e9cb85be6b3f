/*
 * Decides which frames of an utterance are speech by running a neural network over features from
 * one ring and writing flags into another. AddWaveData cuts large packets into passes; a pass
 * scores its frames, smooths the scores, finds runs of speech and settles the flags before,
 * between and after them. Frames without enough right context wait for the next pass, and pauses
 * that may still be bridged stay open through silence_ and waiting_. Packets must therefore come
 * in order, with restart called before a new utterance.
 */
#include "frontend/cvad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "frontend/bconf.h"
#include "tools/common/status.h"

namespace asr {
namespace frontend {

namespace {
constexpr int kMaxTableFrames = 1 << 20;
}  // namespace

int load_vad_conf(const char* dir, const char* name, vad_conf_t* conf) {
  if (conf == nullptr) return pev::kErrFailed;
  _bconf_t* h = open_conf(dir, name, "");
  if (h == nullptr) return pev::kErrFailed;
  char model[256] = {};
  char weights[256] = {};
  int rc = getintconf(h, "max_frame_num", &conf->max_frames);
  // getstrconf returns the entry's index, so any result from 0 up is turned into the 0 that the rc
  // chain takes as success.
  if (rc == 0) rc = getstrconf(h, "dnn_model_file", model, sizeof(model)) >= 0 ? 0 : pev::kErrFailed;
  if (rc == 0) rc = getstrconf(h, "states_wgt_file", weights, sizeof(weights)) >= 0 ? 0 : pev::kErrFailed;
  struct IntKey {
    const char* key;
    int32_t* field;
  };
  const IntKey ints1[] = {{"feat_dim", &conf->feat_dim}, {"start_offset", &conf->left},
                          {"end_offset", &conf->right},  {"ignore_sil", &conf->ignore_sil},
                          {"skip", &conf->skip},         {"smooth_size", &conf->smooth_size}};
  for (const auto& k : ints1) {
    if (rc == 0) rc = getintconf(h, k.key, k.field);
  }
  if (rc == 0) rc = getfloatconf(h, "smooth_alpha", &conf->smooth_alpha);
  if (rc == 0) rc = getfloatconf(h, "plp_threshold", &conf->threshold);
  const IntKey ints2[] = {{"reset_fnum", &conf->reset_frames},
                          {"adv_fnum_init", &conf->adv_init},
                          {"adv_fnum_after", &conf->adv_after},
                          {"end_fnum", &conf->end_frames},
                          {"use_client_vad", &conf->use_client_vad}};
  for (const auto& k : ints2) {
    if (rc == 0) rc = getintconf(h, k.key, k.field);
  }
  // The result is dropped because do_vad may be missing, in which case it is 1.
  if (rc == 0) getintconfdef(h, "do_vad", &conf->do_vad, 1);
  const IntKey ints3[] = {{"do_eos", &conf->do_eos},         {"do_tos", &conf->do_tos},
                          {"tos_fnum", &conf->tos_frames},   {"do_fast_cut", &conf->do_fast_cut},
                          {"wait_fnum", &conf->wait_frames}, {"reset_fnum2", &conf->reset_frames2},
                          {"adv_fnum2", &conf->adv2},        {"end_fnum2", &conf->end_frames2}};
  for (const auto& k : ints3) {
    if (rc == 0) rc = getintconf(h, k.key, k.field);
  }
  if (rc == 0) rc = getfloatconf(h, "initial_score", &conf->initial_score);
  free_bconf(h);
  if (rc != 0) return pev::kErrFailed;
  if (!bconf_join_path(dir, model, conf->model_path, sizeof(conf->model_path)) ||
      !bconf_join_path(dir, weights, conf->weights_path, sizeof(conf->weights_path))) {
    return pev::kErrFailed;
  }
  return 0;
}

// Takes ownership of conf. An object whose constructor throws gets no destructor call, so the
// catch block releases the network and the settings itself before passing the exception on.
CVad::CVad(vad_conf_t* conf) : conf_(conf) {
  try {
    if (conf_ == nullptr) throw std::runtime_error("Invalid VAD settings.");
    const vad_conf_t& c = *conf_;
    if (c.do_tos == 1 && c.tos_frames < c.reset_frames)
      throw std::runtime_error("But TOS time shorter than RESET TIME");
    if (c.skip < 0 || c.smooth_size < 0 || c.adv_init < 0 || c.adv_after < 0 || c.end_frames < 0 || c.adv2 < 0 ||
        c.end_frames2 < 0 || c.reset_frames2 < 0) {
      throw std::runtime_error("Invalid VAD settings.");
    }
    net_ = load_vaddnn_file(c.model_path);
    if (net_ == nullptr) throw std::runtime_error("Load DNN-VAD file failed. ");
    if (c.max_frames > kMaxTableFrames || c.left < 0 || c.right < 0 ||
        static_cast<long long>(c.max_frames) <= static_cast<long long>(c.right) + c.skip ||
        set_vaddnn_params(net_, c.max_frames, c.left, c.right) != 0) {
      throw std::runtime_error("Fail in set_dnn_params");
    }
    if (load_vaddnn_state_weights(net_, c.weights_path) != 0)
      throw std::runtime_error("Load State-Weights file failed.");
    if (c.feat_dim != net_->frame_dim)
      throw std::runtime_error("DNNVad Featdim and DNNVad File FeatDim are not equal.");
    const size_t n = static_cast<size_t>(c.max_frames);
    row_scores_.assign(n, 0.0f);
    frame_scores_.assign(n, 0.0f);
    decisions_.assign(n, 0);
    starts_.assign(n, 0);
    ends_.assign(n, 0);
    history_.assign(static_cast<size_t>(c.smooth_size / 2) + 1, 0.0f);
    new_history_ = history_;
  } catch (...) {
    free_vaddnn(net_);
    net_ = nullptr;
    delete conf_;
    conf_ = nullptr;
    throw;
  }
  restart(conf_->reset_frames);
}

CVad::~CVad() {
  free_vaddnn(net_);
  delete conf_;
}

// Frames held back by the pass before are scored together with the new ones. With max_frames 1000,
// right 5 and skip 1, 994 new frames plus 5 held back make 999, which fits the tables. The
// constructor's check keeps the result above zero.
int CVad::max_pass_frames() const { return conf_->max_frames - conf_->right - conf_->skip; }

// Q_ is the longest pause bridged as speech, A_ the lead-in before an onset and E_ the tail kept
// after speech. The caller sets only the first, and Q0_ remembers it for restore_params.
void CVad::restart(int reset_frames) {
  waiting_ = false;
  started_ = false;
  silence_ = 0;
  pending_ = 0;
  carry_ = 0;
  history_valid_ = 0;
  std::fill(history_.begin(), history_.end(), 0.0f);
  total_ = 0;
  std::fill(row_scores_.begin(), row_scores_.end(), 0.0f);
  std::fill(frame_scores_.begin(), frame_scores_.end(), 0.0f);
  std::fill(decisions_.begin(), decisions_.end(), 0);
  std::fill(starts_.begin(), starts_.end(), 0);
  std::fill(ends_.begin(), ends_.end(), 0);
  smooth_ = conf_->initial_score;
  last_row_score_ = conf_->threshold;
  Q_ = Q0_ = reset_frames;
  A_ = conf_->adv_init;
  E_ = conf_->end_frames;
  speech_start_ = 0;
  last_speech_ = -1;
}

void CVad::restore_params() {
  Q_ = Q0_;
  A_ = conf_->adv_after;
  E_ = conf_->end_frames;
}

// rel counts from the first new frame of the pass and is negative for earlier frames. With first
// 100, D 20 and 64 slots the floor is 56, which shares its slot with position 120.
void CVad::set_flag(int rel, VadType v) {
  const long long abs = flag_first_ + rel;
  // Positions before the utterance or so old that the ring already holds
  // newer frames in their slot are left alone.
  if (abs < 0 || abs <= flag_floor_) return;
  (*flags_)[abs] = v;
}

void CVad::set_range(int from, int to_excl, VadType v) {
  for (int i = from; i < to_excl; ++i) set_flag(i, v);
}

// c is the first frame after the speech, and the end mark follows the tail at c + E_. With do_eos
// and do_tos on, a pause longer than tos_frames makes it 2 | 4 = 6, kVadEndTimeout.
void CVad::end_speech(int c, int pause) {
  set_range(c, c + E_, kVadSpeech);
  VadType v = conf_->do_eos != 0 ? kVadEnd : kVadSilence;
  if (conf_->do_tos == 1 && pause > conf_->tos_frames) v = static_cast<VadType>(v | kVadTimeout);
  set_flag(c + E_, v);
}

// With c 10, E_ 5, start 40 and A_ 8, frames 10 to 14 are speech, 15 is the end mark, 16 to 31
// silence, 32 the restart and 33 to 39 speech. Parameters are restored last because the positions
// depend on the old ones.
void CVad::end_and_restart(int c, int pause, int start) {
  end_speech(c, pause);
  const int u = std::max(c + E_ + 1, start - A_);
  set_range(c + E_ + 1, start - A_, kVadSilence);
  speech_start_ = u + total_;
  set_range(u, start, kVadSpeech);
  set_flag(u, kVadRestart);
  restore_params();
}

// Closes a segment with no new onset in view. Up to A_ frames before end stay undecided, since a
// later onset may claim them as lead-in. The result tells how far u lies before the next pass's
// first frame: end 15, u 12 and right_context 5 give 8, so u is frame -8 there.
int CVad::end_and_wait(int c, int pause, int end, int right_context, bool last) {
  end_speech(c, pause);
  const int u = std::max(c + E_ + 1, end - A_);
  set_range(c + E_ + 1, end - A_, kVadSilence);
  set_flag(u, kVadUndecided);
  waiting_ = false;
  speech_start_ = 0;
  last_speech_ = -1;
  if (last) set_range(u, end, kVadSilence);
  restore_params();
  return std::max(end - u, 0) + right_context;
}

float CVad::history_score(int j) const {
  // j < 0: the (-j)-th last score of the previous pass, or frame 0 when
  // there is no previous pass.
  const int h = conf_->smooth_size / 2;
  if (history_valid_ == 0) return frame_scores_[0];
  return history_[static_cast<size_t>(h + j)];
}

std::string CVad::AddWaveData(int packet, long long ring_pos, CircularArray<float>& ring, int count, int first,
                              CircularArray<VadType>& flags, int client_first, CircularArray<VadType>& client_flags) {
  (void)client_first;
  if (count < 0) return "invalid input argumen for AddWaveData.";
  if (conf_->do_vad == 0) {
    for (int i = 0; i < count; ++i) flags[static_cast<long long>(first) + i] = kVadSpeech;
    return "";
  }
  const bool last = packet < 0;
  const int limit = max_pass_frames();
  bool split = false;
  // Passes before the final one get a positive number, so they hold back their right context. With
  // a limit of 994, 2500 frames of packet -1 run as packets 1, 2 and -2 with 994, 994 and 512
  // frames.
  while (count > limit) {
    // A first packet keeps its number for the first pass only.
    const int sub_packet = (!split && (packet == 1 || packet == -1)) ? 1 : 2;
    std::string r = add_pass(sub_packet, ring_pos, ring, limit, first, flags, client_flags);
    if (!r.empty()) return r;
    split = true;
    count -= limit;
    first += limit;
    ring_pos += static_cast<long long>(conf_->feat_dim) * limit;
  }
  int p = packet;
  if (split) p = last ? -2 : 2;
  return add_pass(p, ring_pos, ring, count, first, flags, client_flags);
}

std::string CVad::add_pass(int packet, long long ring_pos, CircularArray<float>& ring, int count, int first,
                           CircularArray<VadType>& flags, CircularArray<VadType>& client_flags) {
  const vad_conf_t& c = *conf_;
  const bool last = packet < 0;
  const int P = pending_;
  const int R = c.right;
  const int len = last ? P + count : P + count - R;
  // The score carried from the last row already covers these frames, so the network is not run. An
  // open stretch grows by count because the next pass counts from a frame that much later.
  if (len <= std::max(carry_, 0)) {
    pending_ += count;
    if (silence_ > 0) silence_ += count;
    return "";
  }
  if (!score_frames(packet, ring_pos - static_cast<long long>(c.feat_dim) * P, ring, len)) {
    return "failed to calculate dnn score. calculate DNN probs failed";
  }
  smooth_and_decide(len, static_cast<long long>(first) - P, client_flags);
  pending_ = R;
  const int K = find_intervals(len, P);

  // Flags are written relative to `first`.
  const int D = len - P;
  flags_ = &flags;
  flag_first_ = first;
  flag_floor_ = static_cast<long long>(first) + D - static_cast<long long>(flags.capacity());
  start_of_pass(K, D, last);
  // Comes after start_of_pass so that the first onset still gets its lead-in from adv_init.
  if (started_) A_ = c.adv_after;
  inside_pass(K);
  end_of_pass(K, D, last);

  if (!last) set_flag(D, kVadUndecided);
  // Speech that has lasted wait_frames switches to the second set of limits. Closing the segment
  // goes back to the first set through restore_params.
  if (c.do_fast_cut != 0 && last_speech_ - speech_start_ >= c.wait_frames) {
    Q_ = c.reset_frames2;
    A_ = c.adv2;
    E_ = c.end_frames2;
  }
  total_ += count;
  flags_ = nullptr;
  return "";
}

// One network row covers skip + 1 frames. With skip 2, no carry, 10 frames and 4 rows, the rows
// cover 3, 3, 3 and 1 frames; carry_ becomes 12 - 10 = 2, so the first two frames of the next pass
// reuse last_row_score_.
bool CVad::score_frames(int packet, long long ring_pos, CircularArray<float>& ring, int len) {
  const vad_conf_t& c = *conf_;
  const int step = c.skip + 1;
  int rows = 0;
  set_vaddnn_feature(net_, ring_pos, ring, len, carry_, c.skip, &rows, packet);
  if (rows < 1 || calc_vaddnn_prob(net_, rows, row_scores_.data()) < 0) return false;
  for (int i = 0; i < carry_ && i < len; ++i) frame_scores_[static_cast<size_t>(i)] = last_row_score_;
  for (int r = 0; r < rows; ++r) {
    const int from = carry_ + r * step;
    const int to = r == rows - 1 ? len : std::min(len, from + step);
    for (int i = from; i < to; ++i) frame_scores_[static_cast<size_t>(i)] = row_scores_[static_cast<size_t>(r)];
  }
  carry_ = carry_ + rows * step - len;
  last_row_score_ = row_scores_[static_cast<size_t>(rows) - 1];
  return true;
}

// Averages the scores around each frame, then smooths them exponentially, with smooth_ running on
// from pass to pass. A smooth_size of 4 or 5 gives h 2 and five scores. Past the end of the pass
// the last score is repeated.
void CVad::smooth_and_decide(int len, long long abs0, CircularArray<VadType>& client_flags) {
  const vad_conf_t& c = *conf_;
  const int h = c.smooth_size / 2;
  auto score_at = [&](int j) -> float {
    if (j > len - 1) j = len - 1;
    if (j < 0) return history_score(j);
    return frame_scores_[static_cast<size_t>(j)];
  };
  for (int i = 0; i < len; ++i) {
    float sum = 0.0f;
    for (int j = i - h; j <= i + h; ++j) sum += score_at(j);
    const float avg = sum / static_cast<float>(2 * h + 1);
    smooth_ = c.smooth_alpha * smooth_ + (1.0f - c.smooth_alpha) * avg;
    bool speech = smooth_ > c.threshold;
    // The energy detector's flag can only veto speech here, not add it.
    if (speech && c.use_client_vad != 0) speech = client_flags[abs0 + i] == 1;
    decisions_[static_cast<size_t>(i)] = speech ? 1 : 0;
  }
  // Saves the last h scores for the next pass. With h 3 and a pass of one frame, negative indices
  // bring over two scores from the earlier history.
  for (int k = 0; k < h; ++k) new_history_[static_cast<size_t>(k)] = score_at(len - h + k);
  for (int k = 0; k < h; ++k) history_[static_cast<size_t>(k)] = new_history_[static_cast<size_t>(k)];
  history_valid_ = h;
}

// Positions count from the first new frame, so held-back frames come out negative. With pending 2
// and decisions 0 1 1 0 1, the starts are -1 and 2 and the ends 1 and 2; a run still open at the
// end gets D - 1.
int CVad::find_intervals(int len, int pending) {
  int K = 0;
  const int D = len - pending;
  for (int i = 0; i < len; ++i) {
    if (decisions_[static_cast<size_t>(i)] == 1 && (i == 0 || decisions_[static_cast<size_t>(i) - 1] == 0)) {
      starts_[static_cast<size_t>(K)] = i - pending;
      int j = i;
      while (j < len && decisions_[static_cast<size_t>(j)] == 1) ++j;
      ends_[static_cast<size_t>(K)] = j < len ? j - pending : D - 1;
      ++K;
    }
  }
  return K;
}

// Settles the frames left open by earlier passes, which begin at -S. waiting_ tells whether they
// follow speech and K whether this pass contains any, which gives the four cases.
void CVad::start_of_pass(int K, int D, bool last) {
  const int R = conf_->right;
  int& S = silence_;
  const int Q = Q_;
  if (!waiting_ && K == 0) {
    // Frames too far back to serve as lead-in for a later onset become silence; the rest stay
    // open.
    set_range(-S, D - A_, kVadSilence);
    const int u = std::max(-S, D - A_);
    set_flag(u, kVadUndecided);
    const int old_s = S;
    S = std::max(D - u, 0) + R;
    // When D is negative the general formula yields R, although frame 0 lies only D + R frames
    // before the next pass.
    if (old_s == 0 && u == 0) S = D + R;
    if (last) set_range(u, D, kVadSilence);
  } else if (!waiting_ && K > 0) {
    const int s0 = starts_[0];
    set_range(-S, s0 - A_, kVadSilence);
    const int u = std::max(-S, s0 - A_);
    speech_start_ = u + total_;
    set_range(u, s0, kVadSpeech);
    set_flag(u, started_ ? kVadRestart : kVadFirstStart);
    started_ = true;
  } else if (waiting_ && K == 0) {
    // The pause has now lasted b frames. Beyond Q it closes the speech; otherwise it stays open,
    // unless this is the last packet, which fills it with speech.
    const int b = S + D;
    const int cpos = -S;
    if (b > Q) {
      S = end_and_wait(cpos, b, D, R, last);
    } else {
      set_flag(cpos, kVadUndecided);
      const int old_s = S;
      S = b + R;
      last_speech_ = total_ - old_s - 1;
      if (last) set_range(cpos, D, kVadSpeech);
    }
  } else {
    // With Q 20, S 15 and s0 3 the pause is 18 frames and becomes speech; s0 6 makes it 21 and
    // splits the segment.
    const int s0 = starts_[0];
    const int b = S + s0;
    const int cpos = -S;
    if (b > Q) {
      end_and_restart(cpos, b, s0);
    } else {
      set_range(cpos, s0, kVadSpeech);
    }
    waiting_ = true;
  }
}

void CVad::inside_pass(int K) {
  for (int k = 0; k < K; ++k) set_range(starts_[static_cast<size_t>(k)], ends_[static_cast<size_t>(k)] + 1, kVadSpeech);
  for (int k = 1; k < K; ++k) {
    const int prev_end = ends_[static_cast<size_t>(k) - 1];
    const int sk = starts_[static_cast<size_t>(k)];
    const int g = sk - prev_end - 1;
    // Q_ is read afresh for each gap, since an earlier split in this loop may have restored it.
    if (g <= Q_) {
      set_range(prev_end + 1, sk, kVadSpeech);
    } else {
      const int cpos = prev_end + 1;
      end_and_restart(cpos, g, sk);
    }
  }
}

void CVad::end_of_pass(int K, int D, bool last) {
  if (K == 0) return;
  const int R = conf_->right;
  const int e = ends_[static_cast<size_t>(K) - 1];
  const int t = D - e;
  if (t > Q_) {
    const int cpos = e + 1;
    silence_ = end_and_wait(cpos, t, D, R, last);
  } else {
    set_flag(e + 1, kVadUndecided);
    // Chosen so that frame e + 1 becomes -S in the next pass: D 15, e 11 and R 5 give t 4 and a
    // silence_ of 8.
    silence_ = (e < D ? t - 1 : 0) + R;
    waiting_ = true;
    last_speech_ = e + total_;
    if (last) set_range(e + 1, D, kVadSpeech);
  }
}

}  // namespace frontend
}  // namespace asr
