// One evaluation session: one language, one sample rate, one id that every
// reset renames; holds the settings and audio of the current take.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "engine.h"
#include "evaluation/process.h"
#include "postprocess/pitch/pitcher.h"
#include "recogniser/driver/process.h"

namespace pev {

// Settings of the take started by the last reset.
struct TakeSettings {
  std::string mode = "sentence";
  int looseness = 0;
  int scale = 0;
  float ratio = 1.0f;
  bool binary = false;
  bool phonemes = false;
  int symbol = 1;
  std::string dict_type = "IPA88";
  std::string dict_input = "CMU";
  int accent = 3;
  bool enable_fluency_dict = false;
  bool rhythm = false;
  int connti = 0;
  bool realtime = false;
  bool realtime_full = false;
  int max_suffix_silence = 0;  // ms, 0 = no limit
  int max_prefix_silence = 0;  // ms, 0 = no limit
  int pause_interval = 400;    // ms
  double precision = 0.0;
  // Reference: the params text, then its "refText" for basic modes.
  std::string reference_text;
  // Mode "sentence" whose params hold "comparisonResult": the driver is told
  // to compare; it gets the reference only when that is not null, {} or [].
  bool comparison_flag = false;
  bool has_comparison = false;
  nlohmann::json comparison;
};

class Session {
 public:
  // Longest session id (bytes) a session takes, at creation or by a reset:
  // every reply echoes the id, and one that outgrew a host's reply buffer
  // would leave the host unable to read which id the session holds.
  static constexpr size_t kMaxIdBytes = 256;
  // The longest take of a mode in a language, in ms (kNoLengthLimit: none).
  static constexpr uint64_t kNoLengthLimit = UINT64_MAX;
  static uint64_t length_limit_ms(const std::string& mode, const std::string& lang);

  // A session of a loaded language, holding it (and the worker pool its
  // passes go to; null: they run on the calling thread) for its life.
  Session(std::shared_ptr<const Language> language, std::shared_ptr<multi_thread::ThreadPool> pool,
          const std::string& sample_rate, const std::string& uuid);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session's own call order. A call draws a ticket at the moment it
  // identifies the session (a lookup by id, or the rename of a reset) and
  // runs only when every earlier ticket's call has ended, so no two resets,
  // data or result calls of one session ever run at once, whatever ids the
  // callers use, and resets apply in the order they renamed the session.
  class Turn {
   public:
    enum Kind { kReset, kCall };
    // Waits for the ticket's turn. A data or result call (kCall) also counts
    // itself busy for reset and destruction while it runs.
    Turn(Session& session, uint64_t ticket, Kind kind);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    Session& session_;
    Kind kind_;
  };

  // matches(), and on a match draws the caller's ticket in the same step:
  // a reset that renames the session afterwards draws a later one.
  bool claim(const std::string& id, const std::string& lang, const std::string& rate, uint64_t& ticket);

  // Starts a take. `reset_lock` holds the engine's reset lock; it is released
  // right after the session has taken the request's "new_id" (or has refused
  // the request before renaming), on every path. Writes "uuid",
  // "sample_rate", "lang", "error_code" and "message" into `out`.
  int reset(nlohmann::json& out, const nlohmann::ordered_json& request, std::unique_lock<std::mutex>& reset_lock);

  // Audio intake: appends the packet and recognises whole chunks; real-time
  // takes also get a partial result. `ticket` comes from claim().
  int set_audio_data(uint64_t ticket, nlohmann::json& out, const nlohmann::ordered_json& request, const char* data);
  // The final result of the take (the result document under "result"). A
  // reply kept by keep_result() since is answered instead.
  int get_result(uint64_t ticket, nlohmann::json& out, const nlohmann::ordered_json& request, char* buffer, int length);
  // A result reply that did not fit the caller's buffer: the result is
  // consumed, so the next result call of the same take answers this reply
  // (with its code) instead of "Function not implement.". Dropped when a
  // reset started another take since the result call ran.
  void keep_result(nlohmann::json reply, int code);
  // One recognition pass over the steps planned, on the calling thread; the
  // pass holds the recognition claim and gives it back when it ends. The
  // status of its last step (0 when none ran).
  int asr_process();
  // The recognition claim: waits (on a condition, not spinning) until no
  // pass runs and takes it; a pass gives it back when it ends.
  void claim_recognition();
  void release_recognition();

  std::string uuid() const;
  const std::string& lang() const { return lang_; }
  const std::string& sample_rate() const { return sample_rate_; }
  // Exact byte comparisons: id first, then tag, then rate.
  bool matches(const std::string& id, const std::string& lang, const std::string& rate) const;

  bool reset_success() const { return reset_success_.load(); }
  // Ends the current take for good (the session is being released): clears
  // the valid flag, so a running pass or result call stops at its next poll.
  void abandon() { reset_success_.store(false); }
  const TakeSettings& settings() const { return settings_; }
  size_t audio_capacity() const;
  const std::vector<std::string>& personal_place_words() const { return personal_place_words_; }
  const std::unordered_map<std::string, std::string>& phone_replacements() const { return phone_replacements_; }
  // The language the session was built for, held for its life.
  const Language& language() const { return *language_; }
  // The two drivers (tests look at the records they hold).
  Process& evaluation() { return *eval_; }
  d2azer::Process& recogniser() { return *asr_; }
  int chunk_length() const { return chunk_length_; }
  // Samples of the take handed to the recogniser so far, and whether the
  // take's last chunk is among them, once no pass runs any more (a data call
  // may leave the rest of its pass to the worker pool).
  uint64_t recognised_samples();
  bool last_chunk_taken();
  // Whether a pass runs or waits on the worker pool now (not waiting).
  bool recognition_running() const { return !asr_idle_.load(); }
  // Waits until no pass of the session runs or waits on the worker pool.
  void wait_recognition();

 private:
  // The work of a reset once it has its turn: settings, buffers, reference.
  int reset_take(nlohmann::json& out, const nlohmann::ordered_json& request, const std::string& id, double start);
  // Waits until no recognition pass and no data or result call runs;
  // returns the milliseconds waited. A pass of the session still queued on
  // the worker pool runs on this thread meanwhile.
  double wait_idle();
  // Waits until every pass of the session that went to the worker pool has
  // returned (a pass gives its claim back before it returns).
  void wait_passes();
  static void wait_for(const std::vector<std::shared_ptr<multi_thread::Job>>& jobs);
  void echo(nlohmann::json& out) const;
  int read_settings(const nlohmann::ordered_json& request, TakeSettings& s, nlohmann::json& out) const;
  // Creates the evaluation and recogniser drivers over the language's parts.
  void make_drivers();
  // Reset steps: the evaluation driver, the reference words and the
  // recogniser with its hot words.
  int reset_drivers(nlohmann::json& out, const nlohmann::ordered_json& request);
  int check_text_limits(nlohmann::json& out, const nlohmann::ordered_json& request);
  // Refuses a mode the language cannot score here, and an answer or
  // free-speech mode on a folder without the word branch.
  int check_mode(nlohmann::json& out);
  int reset_asr(nlohmann::json& out);
  int reset_pev(nlohmann::json& out);
  HotwordUnits phoneme_hotwords() const;

  // Intake steps.
  int check_packet(nlohmann::json& out, const nlohmann::ordered_json& request, const char* data, uint64_t& bytes);
  int check_take_length(nlohmann::json& out, uint64_t bytes);
  void read_packet(const char* data, size_t bytes, bool last);
  void update_silence(bool last);
  bool append_and_claim(bool last);
  int realtime_pass(nlohmann::json& out, bool claimed);
  int realtime_reply(nlohmann::json& out, int status, bool handed);
  int plain_pass(nlohmann::json& out, bool claimed);
  void partial_result(nlohmann::json& out, int status);

  // Recognition passes over planned steps (see run_steps).
  enum class PassRole {
    kCaller,  // a data call: what fits a packet's time, the rest to the worker pool
    kWorker,  // the rest of a data call's pass, on the worker pool
    kWhole,   // the final pass of a result call
  };
  void plan_steps();
  void drop_plan();
  bool take_step();
  bool steps_planned();
  bool end_if_unplanned();
  void finish_steps();
  const std::vector<int16_t>& step_take() const;
  bool end_take_read();
  uint64_t take_size();
  // Where a move of a pass leads.
  enum class Move {
    kOn,        // the pass goes on
    kHandOver,  // a data call leaves the rest to the worker pool (claim kept)
    kEnded,     // nothing more planned: the claim is given back
    kStopped,   // a step ended the pass early
  };
  struct PassRun {
    PassRole role = PassRole::kWhole;
    int status = 0;           // of the last step
    bool recognised = false;  // a step's recognition ran in this call
    bool took_last = false;   // this call recognised the take's last chunk
  };
  int run_steps(PassRole role, bool& handed);
  Move next_move(PassRun& run);
  bool step_intake(int& status);
  bool step_recognise(bool one_chunk, int& status);
  bool step_finish(int& status);
  bool step_outcome(int rc, int& status);
  void hand_off();
  // Queues a job of the session on the worker pool (it is kept until it is
  // known to have returned); false when no pool takes it.
  bool submit_pass(const std::shared_ptr<multi_thread::Job>& job);
  // A data call that finds its session's claim held by a pass handed to the
  // worker pool and not yet started takes the pass back: true when the
  // caller now holds the claim and the pass's state.
  bool take_back_pass();
  // Runs here the session's pass queued on the worker pool and not yet
  // started, so that a caller waiting for its own session never waits
  // behind other sessions' passes.
  void run_queued_passes();
  int worker_pass();
  void close_worker_pass(int status, bool took_last);
  int take_worker_status();
  void note_unreported(int status);

  // Result steps and their shared operations.
  void refill_reference();
  void restore_reference();
  void remap_reference();
  void force(nlohmann::json& out);
  int result_outcome(nlohmann::json& out);
  int final_pass(nlohmann::json& out, bool& evaluate);
  int realtime_final_pass();
  int queued_final_pass();
  int evaluate(nlohmann::json& out);
  int too_short(nlohmann::json& out);
  void outcome_reply(nlohmann::json& out, int outcome);
  void elective_repair(nlohmann::json& out);
  void finish_rules(nlohmann::json& out);
  RecognitionView recognition_view();

  // Declared first, so that they go last: every other member may point into
  // the language, and a pass queued on the pool holds the pool's address.
  const std::shared_ptr<const Language> language_;
  const std::shared_ptr<multi_thread::ThreadPool> pool_;
  const Option* option_ = nullptr;
  Logger log_;
  Logger err_log_;
  Logger stat_log_;
  std::vector<std::string> personal_place_words_;
  std::unordered_map<std::string, std::string> phone_replacements_;
  const std::string lang_;
  const std::string sample_rate_;
  // Guards uuid_ and the ticket counters: lookups read the id while a reset
  // renames, and a ticket is drawn in the same step as the id it was drawn
  // for is read or written.
  mutable std::mutex order_mtx_;
  std::condition_variable turn_cv_;
  std::string uuid_;
  uint64_t tickets_drawn_ = 0;
  uint64_t tickets_done_ = 0;  // the call holding ticket tickets_done_ runs

  bool all_silence_ = true;
  int pack_id_ = 1;
  std::vector<int16_t> packet_samples_;
  // A packet of an odd byte count ends in the first byte of a sample whose
  // second byte opens the next packet; that byte waits here (cleared by
  // reset and by the take's last packet).
  bool has_odd_byte_ = false;
  uint8_t odd_byte_ = 0;
  // A packet was refused for the take's length: every later one is too.
  bool over_length_ = false;
  // The silence watch looks at the stream in windows of a fixed length, so
  // that its verdict does not depend on how the host cut the packets.
  double window_energy_ = 0.0;
  size_t window_fill_ = 0;
  std::vector<int16_t> audio_;
  // Pitch-frame analyses of audio_, made as the packets arrive, so that the
  // result call takes the sentences' pitch tracks from them.
  PPitcher::FrameStore pitch_frames_;
  uint64_t offset_ = 0;
  uint64_t start_count_ = 0;
  uint64_t audio_length_ = 0;  // ms of the take's samples, counted from the samples themselves
  bool last_packet_ = false;
  int pass_status_ = 0;
  std::mutex audio_mtx_;  // guards audio_, offset_ and last_packet_

  bool last_chunk_taken_ = false;  // the take's last chunk is planned (guarded by audio_mtx_)
  // A recognition step: its samples, from where the step before it ended,
  // and whether it is the take's last chunk. The call that brings the audio
  // plans its steps, so the take is cut the same whoever runs them.
  struct Step {
    uint64_t samples = 0;
    bool last = false;
  };
  std::deque<Step> planned_;  // steps not yet taken (guarded by audio_mtx_)
  uint64_t planned_end_ = 0;  // offset_ plus the planned steps' samples (guarded by audio_mtx_)
  int worker_status_ = 0;     // a pool pass's warning or failure for the next data call (guarded by audio_mtx_)
  // Where the pass that holds the claim stands; a data call's pass hands it
  // over to the worker pool with the claim.
  enum class Resume { kTake, kIntake, kRecognise, kFinish };
  Resume resume_ = Resume::kTake;
  bool step_last_ = false;     // the step under way is the take's last chunk
  int step_intake_ = 0;        // its intake status
  double step_started_ = 0.0;  // when its recognition began (ms)
  // From the taking of the take's last chunk until its pass ends, the pass
  // reads audio_ as the whole take: audio_ stays as it is, and packets that
  // arrive meanwhile wait in late_samples_ (both guarded by audio_mtx_).
  bool take_read_ = false;
  std::vector<int16_t> late_samples_;
  nlohmann::json last_partial_;  // the partial result a real-time call left before handing over
  std::mutex worker_mtx_;        // guards passes_ and handed_
  // The session's jobs on the worker pool not yet known to have returned:
  // data calls' passes handed over, and final passes of result calls.
  std::vector<std::shared_ptr<multi_thread::Job>> passes_;
  std::shared_ptr<multi_thread::Job> handed_;  // the last pass a data call handed over
  int step_status_ = 0;
  int chunk_length_ = 0;  // samples per recognition step
  std::vector<int16_t> pending_samples_;
  std::vector<uint8_t> pending_bytes_;
  std::mutex idle_mtx_;  // with idle_cv_: waits for the recognition claim
  std::condition_variable idle_cv_;

  TakeSettings settings_;
  // A non-real-time take's result was given (a second result call without
  // a reset answers "Function not implement.").
  bool result_given_ = false;
  std::atomic<bool> reset_success_{false};
  std::atomic<bool> asr_idle_{true};
  // Data and result calls running on the session (a count, so that one
  // call ending never clears the claim of another).
  std::atomic<int> api_busy_{0};

  // The result kept by keep_result(), for the take counted by takes_.
  std::mutex kept_mtx_;
  uint64_t takes_ = 0;        // resets that renamed the session
  uint64_t result_take_ = 0;  // the take the last result call answered for
  bool has_kept_ = false;
  nlohmann::json kept_reply_;
  int kept_code_ = 0;

  // The two drivers of the session, declared last: they go first.
  std::unique_ptr<Process> eval_;
  std::unique_ptr<d2azer::Process> asr_;
};

}  // namespace pev
