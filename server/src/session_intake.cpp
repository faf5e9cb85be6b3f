// Audio intake of a session: packet checks, the take's length limit, the
// silence watch, the recognition passes over whole chunks (a data call runs
// what fits a packet's time and leaves the rest to the worker pool) and the
// partial results of real-time takes.
#include <algorithm>
#include <chrono>
#include <climits>

#include "core/lang.h"
#include "session.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using vorozeruduv::common::now_ms;

constexpr int kSampleRate = 16000;
// The longest take of any mode (600 s): no single packet may be longer.
constexpr uint64_t kMaxPacketBytes = 600ull * kSampleRate * 2;
// The silence watch's window: 20 ms, the packet of a microphone capture.
constexpr size_t kSilenceWindow = 320;

// Logged when a step ends the pass for the suffix silence limit.
constexpr const char* kSuffixLine = "[asr_process] [{}] process error: {},the silence_time exceed max_silence time";

}  // namespace

// Longest take of a mode and language, in ms.
uint64_t Session::length_limit_ms(const std::string& mode, const std::string& lang) {
  const bool en = util::Lang::is_en(lang);
  const std::string norm = util::Lang::normalize(lang);
  const bool zh = norm == kZhTag;
  const bool ja = norm == "ja-JP";
  auto in = [&mode](std::initializer_list<const char*> modes) {
    for (const char* m : modes) {
      if (mode == m) return true;
    }
    return false;
  };
  if (in({"phoneme", "word", "wordcheck", "wordspell"})) return en ? 20000 : (zh || ja) ? 210000 : kNoLengthLimit;
  if (in({"sentence", "sentencecheck"})) return en ? 40000 : (zh || ja) ? 400000 : kNoLengthLimit;
  if (in({"chapter", "poem"})) return en ? 300000 : (zh || ja) ? 400000 : kNoLengthLimit;
  if (in({"topic", "retell", "recite", "freedom"})) return 600000;
  if (mode == "elective") return en ? 60000 : zh ? 210000 : kNoLengthLimit;
  return 60000;
}

uint64_t Session::recognised_samples() {
  wait_recognition();
  std::lock_guard<std::mutex> lock(audio_mtx_);
  return offset_;
}

bool Session::last_chunk_taken() {
  wait_recognition();
  std::lock_guard<std::mutex> lock(audio_mtx_);
  return last_chunk_taken_;
}

void Session::wait_recognition() {
  claim_recognition();
  release_recognition();
  std::vector<std::shared_ptr<multi_thread::Job>> jobs;
  {
    std::lock_guard<std::mutex> lock(worker_mtx_);
    jobs = passes_;
  }
  wait_for(jobs);
}

// A pass gives its claim back before it returns: these wait until the
// jobs themselves have ended. A failed pass's outcome is reported by the
// call that reads it.
void Session::wait_for(const std::vector<std::shared_ptr<multi_thread::Job>>& jobs) {
  for (const auto& job : jobs) {
    try {
      job->wait();
    } catch (...) {
      // Nothing left to wait for.
    }
  }
}

// A pass this session handed to the worker pool and that no worker started
// yet runs on the claiming thread first: the caller waits for its own
// session's work, never for other sessions' passes queued before it.
void Session::claim_recognition() {
  run_queued_passes();
  std::unique_lock<std::mutex> lock(idle_mtx_);
  idle_cv_.wait(lock, [this] {
    bool idle = true;
    return asr_idle_.compare_exchange_strong(idle, false);
  });
}

void Session::release_recognition() {
  {
    std::lock_guard<std::mutex> lock(idle_mtx_);
    asr_idle_.store(true);
  }
  idle_cv_.notify_all();
}

// The byte count of the packet: a whole number, not negative, with bytes to
// read only when the packet's pointer is there.
int Session::check_packet(nlohmann::json& out, const nlohmann::ordered_json& request, const char* data,
                          uint64_t& bytes) {
  const auto size = request.find("wav_data_size");
  if (size == request.end() || !size->is_number_integer() || size->get<int64_t>() < 0 ||
      (size->get<int64_t>() > 0 && data == nullptr)) {
    out["message"] =
        size == request.end() ? msg::keyword_missing("wav_data_size") : msg::keyword_out_of_range("wav_data_size");
    out["error_code"] = kErrBadInput;
    return kErrBadInput;
  }
  bytes = size->get<uint64_t>();
  return kOk;
}

// The take's length with this packet, checked before a byte of it is read:
// the caller's count is all the interface knows of the buffer. No packet
// may be longer than the longest take of any mode, whether the session is
// ready or not; a ready session's take must stay within its mode's limit,
// and once a packet was refused for it, every later one is too.
int Session::check_take_length(nlohmann::json& out, uint64_t bytes) {
  const bool ready = reset_success_.load();
  uint64_t samples = bytes / 2;
  bool over = bytes > kMaxPacketBytes;
  if (!over && ready) {
    samples = take_size() + (bytes + (has_odd_byte_ ? 1 : 0)) / 2;
    const uint64_t limit = length_limit_ms(settings_.mode, lang_);
    // In samples: a part of a millisecond over the limit is over it.
    over = over_length_ || (limit != kNoLengthLimit && samples > limit * (kSampleRate / 1000));
  }
  if (!over) return kOk;
  if (ready) over_length_ = true;
  if (err_log_) {
    err_log_->error("[set_audio_data] [{}] Audio exceeds maximum length limit : {}/{}", uuid(), settings_.mode,
                    samples / (kSampleRate / 1000));
  }
  out["message"] = msg::kAudioTooLong;
  out["error_code"] = kErrTooLong;
  return kErrTooLong;
}

// 16-bit little-endian samples of the packet, the odd byte of the packet
// before first; an odd byte at the end waits for the next packet, unless
// this is the take's last.
void Session::read_packet(const char* data, size_t bytes, bool last) {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  auto sample = [](uint8_t lo, uint8_t hi) { return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))); };
  packet_samples_.clear();
  packet_samples_.reserve((bytes + 1) / 2);
  size_t i = 0;
  if (has_odd_byte_ && bytes > 0) {
    packet_samples_.push_back(sample(odd_byte_, p[0]));
    has_odd_byte_ = false;
    i = 1;
  }
  for (; i + 1 < bytes; i += 2) packet_samples_.push_back(sample(p[i], p[i + 1]));
  if (i < bytes) {
    odd_byte_ = p[i];
    has_odd_byte_ = true;
  }
  if (last) has_odd_byte_ = false;
}

// Clears all_silence_ at the first window of the stream whose mean energy
// reaches the threshold; the take's last packet also closes a part window.
void Session::update_silence(bool last) {
  if (!all_silence_) return;
  const double threshold = option_ != nullptr ? static_cast<double>(option_->vad_threshold) : 0.0;
  auto close_window = [&] {
    const double energy = window_energy_ / static_cast<double>(window_fill_);
    window_energy_ = 0.0;
    window_fill_ = 0;
    if (log_) log_->debug("[set_audio_data] current package energy : {}", energy);
    if (energy >= threshold * threshold) all_silence_ = false;
    return !all_silence_;
  };
  for (int16_t v : packet_samples_) {
    if (!reset_success_.load()) return;
    window_energy_ += static_cast<double>(v) * static_cast<double>(v);
    if (++window_fill_ == kSilenceWindow && close_window()) return;
  }
  if (last && window_fill_ > 0) close_window();
}

int Session::set_audio_data(uint64_t ticket, nlohmann::json& out, const nlohmann::ordered_json& request,
                            const char* data) {
  const Turn turn(*this, ticket, Turn::kCall);
  const double start = now_ms();
  echo(out);
  out["uuid"] = uuid();
  out["message"] = msg::kSuccess;
  out["error_code"] = kOk;
  std::string rate;
  const auto r = request.find("sample_rate");
  if (r != request.end() && r->is_string()) rate = r->get<std::string>();
  if (std::strtol(rate.c_str(), nullptr, 10) != kSampleRate) {
    if (err_log_) err_log_->error("[set_audio_data] [{}] Sample rate not supported.", uuid());
    out["message"] = msg::kSampleRateNotSupported;
    out["error_code"] = kErrBadInput;
    return kErrBadInput;
  }
  uint64_t bytes = 0;
  const int checked = check_packet(out, request, data, bytes);
  if (checked != 0) return checked;
  const int length = check_take_length(out, bytes);
  if (length != 0 || !reset_success_.load()) return length;
  const bool last = request.at("bool_last_packet").get<bool>();
  read_packet(data, static_cast<size_t>(bytes), last);
  if (!reset_success_.load()) return kOk;
  update_silence(last);
  if (!reset_success_.load()) return kOk;
  // Only this session's data calls, one at a time, write the frames; the
  // result call reads them once every pass has ended.
  pitch_frames_.append(packet_samples_.data(), packet_samples_.size());
  bool claimed = append_and_claim(last);
  if (!claimed) claimed = take_back_pass();
  if (!reset_success_.load()) {
    if (claimed) finish_steps();
    return kOk;
  }
  if (log_) {
    log_->debug("[set_audio_data] [{}] data len : {}, bool last chunk : {}, total audio size : {}, pack_id : {}",
                uuid(), bytes, last, take_size(), pack_id_);
  }
  const int status = settings_.realtime ? realtime_pass(out, claimed) : plain_pass(out, claimed);
  if (log_) {
    log_->debug("[set_audio_data] [{}] tasks size : {}", uuid(), pool_ ? pool_->queued() : 0);
    log_->debug("[set_audio_data] [{}] cost : {}", uuid(), now_ms() - start);
  }
  return status;
}

// Appends the packet and cuts what it completes into planned steps, then
// tries the recognition claim, all under the audio lock: a pass that finds
// nothing planned gives the claim back under the same lock, so a step is
// never planned without a pass to run it.
bool Session::append_and_claim(bool last) {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  last_packet_ = last;
  if (take_read_) {
    // The pass reading the take joins these samples to it when it ends,
    // and plans them then.
    late_samples_.insert(late_samples_.end(), packet_samples_.begin(), packet_samples_.end());
  } else {
    audio_.insert(audio_.end(), packet_samples_.begin(), packet_samples_.end());
    plan_steps();
  }
  // Counted from the samples, not summed per packet: the same take gives
  // the same length however it was cut into packets.
  audio_length_ = (audio_.size() + late_samples_.size()) * 1000 / kSampleRate;
  bool idle = true;
  return asr_idle_.compare_exchange_strong(idle, false);
}

uint64_t Session::take_size() {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  return audio_.size() + late_samples_.size();
}

// A real-time call that finds a pass running answers with the partial result
// of the call that handed it over: the running pass takes this packet's
// audio too.
int Session::realtime_pass(nlohmann::json& out, bool claimed) {
  if (!claimed) {
    // An object, or the kept document's text (spliced into the reply).
    if (!last_partial_.is_null()) out["result"] = last_partial_;
    return kOk;
  }
  bool handed = false;
  int status = run_steps(PassRole::kCaller, handed);
  // The rest of the pass starts once the reply is built (the partial pass
  // reads the records it changes), on every way out.
  try {
    status = realtime_reply(out, status, handed);
  } catch (...) {
    if (handed) hand_off();
    throw;
  }
  if (handed) hand_off();
  return status;
}

// The reply of a real-time data call after its part of the pass.
int Session::realtime_reply(nlohmann::json& out, int status, bool handed) {
  if (status == kOk) status = take_worker_status();
  if (status == kErrSilencePrefix || status == kErrSilenceSuffix) {
    out["message"] = status == kErrSilencePrefix ? msg::kSilenceBegin : msg::kSilenceEnd;
    out["error_code"] = status;
    pass_status_ = status;
    return status;
  }
  if (status != kOk && status != kErrSilenceAfterSpeech) {
    nlohmann::json& result = out["result"];
    if (!result.is_object()) result = nlohmann::json::object();
    eval_->force_result(result, audio_, audio_length_, settings_.reference_text);
    out["message"] = msg::kProcessDataFailed;
    out["error_code"] = kErrNoRecord;
  }
  partial_result(out, status);
  if (handed) last_partial_ = out["result"];
  return status;
}

int Session::plain_pass(nlohmann::json& out, bool claimed) {
  if (!claimed) return kOk;  // the running pass takes this packet's audio too
  bool handed = false;
  int status = run_steps(PassRole::kCaller, handed);
  // Only what earlier passes of the worker found: the rest of this one is
  // reported by a later call.
  if (status == kOk) status = take_worker_status();
  if (handed) hand_off();
  if (status == kErrSilencePrefix || status == kErrSilenceSuffix) {
    out["message"] = status == kErrSilencePrefix ? msg::kSilenceBegin : msg::kSilenceEnd;
    out["error_code"] = status;
    return status;
  }
  // Other outcomes of the pass (no speech, a recogniser failure) are the
  // final result's to report; the data call took the packet.
  return kOk;
}

// The partial result of a real-time pass, shaped for the host: deleted
// entries leave (unless the whole reference is asked for), unheard entries
// show their word as written, and the rest of the reference may follow. The
// evaluation driver scores a copy of the aligned words, so the final result
// starts from the words as the recogniser left them.
void Session::partial_result(nlohmann::json& out, int status) {
  nlohmann::json& result = out["result"];
  if (!result.is_object()) result = nlohmann::json::object();
  PartialShape shape;
  shape.shaped = true;
  shape.whole_reference = settings_.realtime_full;
  shape.reference = &asr_->ref_words_copy_;
  shape.as_text = true;
  eval_->partialprocess(&reset_success_, result, start_count_, shape);
  pass_status_ = status;
}

// Cuts the audio not yet planned into steps, as a pass that ran now would
// take it: whole chunks while the take goes on (a whole chunk left is taken
// too), and once the last packet is in, the rest, down to no sample at all,
// as the one last chunk. Planning when the audio arrives makes the steps
// the same whichever thread runs them and whenever. audio_mtx_ is held.
void Session::plan_steps() {
  const uint64_t chunk = static_cast<uint64_t>(std::max(chunk_length_, 1));
  for (;;) {
    const uint64_t available = audio_.size() - planned_end_;
    Step step;
    if (available > chunk) {
      step.samples = chunk;
    } else if (available < chunk && !last_packet_) {
      return;
    } else if (available == 0 && last_chunk_taken_) {
      // The take's last chunk is planned already and nothing came after
      // it: the recogniser gets no second end.
      return;
    } else {
      step.samples = available;
      step.last = last_packet_;
      if (step.last) last_chunk_taken_ = true;
    }
    planned_.push_back(step);
    planned_end_ += step.samples;
    if ((planned_end_ == audio_.size() && !last_packet_) || step.last) return;
  }
}

// A pass that ends before its planned steps forgets them, as a pass that
// stops leaves the rest of the audio to the next one. audio_mtx_ is held.
void Session::drop_plan() {
  for (const Step& step : planned_) {
    if (step.last) last_chunk_taken_ = false;
  }
  planned_.clear();
  planned_end_ = offset_;
}

// Takes the next planned step into pending_samples_; false when none is
// planned (or a reset began: the plan is dropped).
bool Session::take_step() {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  if (!reset_success_.load()) drop_plan();
  if (planned_.empty()) return false;
  const Step step = planned_.front();
  planned_.pop_front();
  pending_samples_.assign(audio_.begin() + static_cast<std::ptrdiff_t>(offset_),
                          audio_.begin() + static_cast<std::ptrdiff_t>(offset_ + step.samples));
  offset_ += step.samples;
  step_last_ = step.last;
  // The recognition of the last chunk reads the whole take (the profanity
  // check): audio_ itself, left as it is until the pass ends, however long
  // the take (a copy here cost the last packet's call a copy of the take).
  if (step.last) take_read_ = true;
  return true;
}

// The whole take as the recognition of the step under way reads it: the
// last chunk's reads audio_ (see take_step), any other none.
const std::vector<int16_t>& Session::step_take() const {
  static const std::vector<int16_t> none;
  return step_last_ ? audio_ : none;
}

// The pass has stopped reading the take: the samples that came meanwhile
// join it. True when there were any. audio_mtx_ is held.
bool Session::end_take_read() {
  if (!take_read_) return false;
  take_read_ = false;
  const bool late = !late_samples_.empty();
  audio_.insert(audio_.end(), late_samples_.begin(), late_samples_.end());
  std::vector<int16_t>().swap(late_samples_);
  return late;
}

// Ends a pass when nothing is planned: gives the claim back under the audio
// lock (see append_and_claim). False when a call planned steps meanwhile.
bool Session::end_if_unplanned() {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  if (end_take_read()) plan_steps();
  if (!planned_.empty() && reset_success_.load()) return false;
  drop_plan();
  release_recognition();
  return true;
}

// Ends a pass early: the steps still planned are dropped and the claim is
// given back.
void Session::finish_steps() {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  drop_plan();
  end_take_read();
  release_recognition();
}

int Session::asr_process() {
  bool handed = false;
  return run_steps(PassRole::kWhole, handed);
}

// Runs the planned steps with the recognition claim held, and gives the
// claim back when it ends. A data call (kCaller) does only what fits a
// packet's time: the intake of a step and the recognition of one chunk; it
// stops before a second chunk, a segment end, the last chunk's recognition
// and a second step, sets `handed`, keeps the claim and leaves the rest to
// the worker pool (hand_off). The status of the last step (0 when none
// ran).
int Session::run_steps(PassRole role, bool& handed) {
  handed = false;
  if (log_) log_->debug("[asr_process] process {} start", uuid());
  PassRun run;
  run.role = role;
  Move move = Move::kOn;
  try {
    while (move == Move::kOn) move = next_move(run);
    if (move == Move::kStopped) {
      resume_ = Resume::kTake;
      if (role == PassRole::kWorker) close_worker_pass(run.status, run.took_last);
    }
  } catch (...) {
    // The claim goes back on every way out; what the driver had under way
    // is dropped with the plan.
    resume_ = Resume::kTake;
    finish_steps();
    throw;
  }
  handed = move == Move::kHandOver;
  if (move == Move::kStopped) finish_steps();
  if (!handed && log_) log_->debug("[asr_process] process {} finish", uuid());
  return run.status;
}

// One move of a pass: takes a step, or runs the next part of the step under
// way. A data call hands the pass over before a second step, before the
// last chunk's recognition and before what a one-chunk recognition left.
Session::Move Session::next_move(PassRun& run) {
  const bool caller = run.role == PassRole::kCaller;
  switch (resume_) {
    case Resume::kTake:
      if (caller && run.recognised && steps_planned()) return Move::kHandOver;
      if (take_step()) {
        resume_ = Resume::kIntake;
        return Move::kOn;
      }
      if (run.role == PassRole::kWorker) close_worker_pass(run.status, run.took_last);
      return end_if_unplanned() ? Move::kEnded : Move::kOn;  // on: a call planned more meanwhile
    case Resume::kIntake:
      resume_ = Resume::kRecognise;
      if (!step_intake(run.status)) return Move::kStopped;
      return caller && step_last_ ? Move::kHandOver : Move::kOn;
    case Resume::kRecognise:
      resume_ = Resume::kTake;
      run.recognised = true;
      run.took_last = run.took_last || step_last_;
      if (!step_recognise(caller, run.status)) return Move::kStopped;
      if (!asr_->pass_unfinished()) return Move::kOn;
      resume_ = Resume::kFinish;
      return caller ? Move::kHandOver : Move::kOn;
    case Resume::kFinish:
      resume_ = Resume::kTake;
      return step_finish(run.status) ? Move::kOn : Move::kStopped;
  }
  return Move::kStopped;
}

bool Session::steps_planned() {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  return !planned_.empty();
}

// The intake of the taken step; false ends the pass.
bool Session::step_intake(int& status) {
  if (!reset_success_.load()) return false;
  const std::string id = uuid();
  if (log_) log_->debug("[asr_process] short size : {}, offset : {} ", pending_samples_.size(), offset_);
  vorozeruduv::common::short_to_uchar(pending_samples_, pending_bytes_);
  const double t = now_ms();
  status = asr_->preprocess("asr", kSampleRate, step_last_, pending_bytes_);
  step_status_ = status;
  step_intake_ = status;
  if (log_) log_->info("[set_audio_data preprocess] cost :{} ret:{}", now_ms() - t, status);
  if (settings_.max_prefix_silence != 0 && status == kErrSilencePrefix) {
    if (err_log_) err_log_->error("[asr_process] [{}] exceed begin time : {}", id, status);
    return false;
  }
  if (settings_.max_suffix_silence != 0 && status == kErrSilenceSuffix) {
    if (err_log_) err_log_->error(kSuffixLine, id, status);
    return false;
  }
  if (status != kOk && status != kErrSilenceAfterSpeech) {
    if (err_log_) err_log_->error("[asr_process] [{}] preprocess error : {}", id, status);
    return false;
  }
  return reset_success_.load();
}

// The recognition of the step; a data call's (`one_chunk`) stops before a
// second chunk and before a segment end. False ends the pass.
bool Session::step_recognise(bool one_chunk, int& status) {
  step_started_ = now_ms();
  const int rc = asr_->recognise(eval_->words(), step_take(), step_last_, settings_.connti, one_chunk);
  if (rc == kOk && asr_->pass_unfinished()) return true;
  return step_outcome(rc, status);
}

// What the step's recognition left (chunks, a segment end); false ends the
// pass.
bool Session::step_finish(int& status) {
  if (!reset_success_.load()) return false;
  return step_outcome(asr_->finish_pass(eval_->words(), step_take(), settings_.connti), status);
}

// The status of a step's recognition, whole; false ends the pass.
bool Session::step_outcome(int rc, int& status) {
  const std::string id = uuid();
  status = rc;
  if (step_intake_ == kErrSilenceAfterSpeech) status = kErrSilenceSuffix;
  step_status_ = status;
  if (log_) log_->info("[set_audio_data process] cost :{} ret:{}", now_ms() - step_started_, status);
  if (settings_.max_suffix_silence != 0 && status == kErrSilenceSuffix) {
    if (err_log_) err_log_->error(kSuffixLine, id, status);
    return false;
  }
  if (status != kOk) {
    if (err_log_) err_log_->error("[asr_process] [{}] process error : {}", id, status);
    return false;
  }
  if (log_) {
    log_->debug("[asr_process] [{}] asr cost : {}", id, now_ms() - step_started_);
    std::lock_guard<std::mutex> lock(audio_mtx_);
    log_->debug("[asr_process] current thread audio size : {}, offset : {} ", audio_.size(), offset_);
  }
  return true;
}

// Queues the rest of a data call's pass on the worker pool, which owns the
// claim from then on, unless the session's next call takes it back first;
// without a running pool the caller finishes it.
void Session::hand_off() {
  bool queued = false;
  try {
    // The pass holds the language for its life, like the session.
    auto job = std::make_shared<multi_thread::Job>([this, held = language_] { worker_pass(); });
    queued = submit_pass(job);
    if (queued) {
      std::lock_guard<std::mutex> lock(worker_mtx_);
      handed_ = std::move(job);
    }
  } catch (...) {
    resume_ = Resume::kTake;
    finish_steps();
    throw;
  }
  if (!queued) worker_pass();
}

bool Session::submit_pass(const std::shared_ptr<multi_thread::Job>& job) {
  if (pool_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(worker_mtx_);
  // Passes that have returned need no more waiting for.
  passes_.erase(std::remove_if(passes_.begin(), passes_.end(),
                               [](const std::shared_ptr<multi_thread::Job>& j) { return j->done(); }),
                passes_.end());
  passes_.reserve(passes_.size() + 1);  // the push below cannot fail
  try {
    pool_->submit(job);
  } catch (const std::runtime_error&) {
    return false;  // the pool is stopping: the caller runs the pass
  }
  passes_.push_back(job);
  return true;
}

bool Session::take_back_pass() {
  std::shared_ptr<multi_thread::Job> job;
  {
    std::lock_guard<std::mutex> lock(worker_mtx_);
    job.swap(handed_);
  }
  if (!job || !job->cancel()) return false;
  // The caller holds the claim and the pass's state now. A data call never
  // recognises the take's last chunk (see next_move): that part goes back
  // to the pool.
  if (resume_ == Resume::kRecognise && step_last_) {
    hand_off();
    return false;
  }
  return true;
}

// Only the last pass a data call handed over can be waiting: a pass holds
// the claim until it ends, and a result call runs its own final pass.
void Session::run_queued_passes() {
  std::shared_ptr<multi_thread::Job> job;
  {
    std::lock_guard<std::mutex> lock(worker_mtx_);
    job = handed_;
  }
  if (job) job->run_if_untaken();
}

int Session::worker_pass() {
  bool handed = false;
  return run_steps(PassRole::kWorker, handed);
}

// What the data call does after its pass, for the part the worker pool ran:
// a warning or failure waits for the next data call to report it; in a
// real-time take the status becomes the pass status, and once the take's
// last chunk is recognised the forced result of a failed pass and the
// partial pass run into a reply nobody reads, so that the final result
// starts from the records the data call of the last packet would have left.
void Session::close_worker_pass(int status, bool took_last) {
  if (status != kOk) {
    std::lock_guard<std::mutex> lock(audio_mtx_);
    worker_status_ = status;
  }
  if (!settings_.realtime) return;
  pass_status_ = status;
  if (!took_last || status == kErrSilencePrefix || status == kErrSilenceSuffix) return;
  nlohmann::json unread = nlohmann::json::object();
  if (status != kOk && status != kErrSilenceAfterSpeech) {
    uint64_t length = 0;
    {
      std::lock_guard<std::mutex> lock(audio_mtx_);
      length = audio_length_;
    }
    nlohmann::json& result = unread["result"];
    result = nlohmann::json::object();
    eval_->force_result(result, audio_, length, settings_.reference_text);
  }
  partial_result(unread, status);
}

int Session::take_worker_status() {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  const int status = worker_status_;
  worker_status_ = kOk;
  return status;
}

}  // namespace pev
