// The final result of a session's take: the last recognition pass, the
// outcome of the take, the evaluation and the rules of the finish.
#include "core/lang.h"
#include "session.h"
#include "session_rules.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using nlohmann::json;
using vorozeruduv::common::now_ms;

bool is_silence_warning(int code) {
  return code == kErrSilenceSuffix || code == kErrSilencePrefix || code == kErrSilenceAfterSpeech;
}

// Languages and modes whose reference words are mapped anew when the take
// held no speech.
bool remapped_when_empty(const std::string& lang, const std::string& mode) {
  auto in = [&mode](std::initializer_list<const char*> modes) {
    for (const char* m : modes) {
      if (mode == m) return true;
    }
    return false;
  };
  if (lang == "en-US" && in({"word", "chapter", "wordcheck", "wordspell", "sentencecheck", "sentence", "recite"})) {
    return true;
  }
  return util::Lang::normalize(lang) == kZhTag && in({"word", "sentence", "chapter", "poem", "recite"});
}

void set_outcome(json& out, int code, const char* message) {
  out["error_code"] = code;
  out["message"] = message;
}

json& result_of(json& out) {
  json& result = out["result"];
  if (!result.is_object()) result = json::object();
  return result;
}

}  // namespace

RecognitionView Session::recognition_view() {
  RecognitionView v;
  v.aligner = asr_.get();
  v.words = &asr_->asr_words_;
  v.detection_flag = &asr_->detection_;
  return v;
}

// The reference words as the last reset gave them to the recogniser (its
// partial-pass starting list may hold an earlier segment's result instead).
void Session::refill_reference() { eval_->words() = asr_->ref_words_; }

void Session::restore_reference() {
  if (eval_->words().empty()) refill_reference();
}

void Session::remap_reference() { asr_->update_word_info(eval_->words(), true, settings_.connti, true); }

void Session::force(json& out) { eval_->force_result(result_of(out), audio_, audio_length_, settings_.reference_text); }

// The last recognition pass of the take and its outcome: 0 to evaluate,
// kErrNotReady when no speech was found, or an outcome that ends the call
// (`evaluate` false).
int Session::final_pass(json& out, bool& evaluate) {
  evaluate = false;
  const int result = settings_.realtime ? realtime_final_pass() : queued_final_pass();
  if (result == kErrNotSupported) {
    // The take's result was given already and no reset came since.
    json& r = result_of(out);
    r = json::object();
    restore_reference();
    force(out);
    if (log_) log_->debug("[get_result] reset result : {}", r.dump());
    set_outcome(out, kErrNotSupported, msg::kFunctionNotImplemented);
    if (err_log_) err_log_->error("[get_result] [{}] Function not implement.", uuid());
    return kErrNotSupported;
  }
  // A silence warning was reported by the data call already; the take is
  // evaluated as after a clean pass.
  if (result == kOk || is_silence_warning(result)) {
    evaluate = true;
    return kOk;
  }
  restore_reference();
  if (result == kErrNotReady) {
    set_outcome(out, kErrNotReady, msg::kAudioEmpty);
    return kErrNotReady;
  }
  force(out);
  // The reply and the return value both say the take could not be processed.
  set_outcome(out, kErrNoRecord, msg::kProcessDataFailed);
  return kErrNoRecord;
}

int Session::realtime_final_pass() {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(audio_mtx_);
    last = last_packet_;
    last_packet_ = true;
  }
  if (!last) {
    claim_recognition();
    {
      std::lock_guard<std::mutex> lock(audio_mtx_);
      plan_steps();
    }
    pass_status_ = asr_process();
    note_unreported(pass_status_);
  }
  return pass_status_;
}

// A silence warning that no data call answered (the pass that found it ran
// after the last data call returned) is the result call's to answer.
void Session::note_unreported(int status) {
  if (status != kErrSilencePrefix && status != kErrSilenceSuffix) return;
  std::lock_guard<std::mutex> lock(audio_mtx_);
  worker_status_ = status;
}

// Non-real-time takes: the last pass goes to the worker pool unless a data
// call's pass took the last chunk already; the result call runs it itself
// when no worker has started it, so that it never waits behind other
// sessions' passes. A pass result that is not harmless decides.
int Session::queued_final_pass() {
  const bool given = result_given_;
  {
    std::lock_guard<std::mutex> lock(audio_mtx_);
    last_packet_ = true;
  }
  claim_recognition();
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(audio_mtx_);
    taken = last_chunk_taken_;
    if (!taken) plan_steps();
  }
  result_given_ = true;
  if (taken) {
    release_recognition();
    return given ? kErrNotSupported : kOk;
  }
  auto status = std::make_shared<int>(kOk);
  std::shared_ptr<multi_thread::Job> job;
  try {
    // The pass holds the language for its life, like the session.
    job = std::make_shared<multi_thread::Job>([this, status, held = language_] { *status = asr_process(); });
    submit_pass(job);
  } catch (...) {
    release_recognition();
    throw;
  }
  if (log_) log_->debug("[get_result] [{}] tasks size : {}", uuid(), pool_ ? pool_->queued() : 0);
  job->run_or_wait();
  note_unreported(*status);
  return *status != kOk && !is_silence_warning(*status) ? *status : kOk;
}

int Session::evaluate(json& out) {
  if (log_) log_->debug("[get_result] enter post process.");
  if (!reset_success_.load()) {
    // A reset began meanwhile: this take has no result any more.
    set_outcome(out, kErrNoResult, msg::kNoValidResult);
    return kErrNoResult;
  }
  const std::string& mode = settings_.mode;
  if (eval_->words().empty()) {
    if (log_) log_->debug("[get_result] asr result is empty.");
    // The length rule holds for every take, whatever recognition left.
    if (!Process::evaluable(audio_)) return too_short(out);
    refill_reference();
    if (mode == "freedom") {
      empty_freedom_result(result_of(out), lang_, settings_.phonemes, audio_length_, true);
    } else {
      remap_reference();
      force(out);
    }
    return kOk;
  }
  // The keep-running flag itself: a reset or release meanwhile stops the
  // scoring between its steps, and the take has no result (what the
  // scoring left is not the take's document).
  const int rc = eval_->postprocess(&reset_success_, result_of(out), audio_, audio_length_, start_count_,
                                    settings_.reference_text, recognition_view(), settings_.binary);
  if (reset_success_.load()) return rc;
  out["result"] = json::object();
  force(out);
  set_outcome(out, kErrNoResult, msg::kNoValidResult);
  return kErrNoResult;
}

// A take too short to evaluate: the reference words, unspoken.
int Session::too_short(json& out) {
  if (err_log_) err_log_->error("[get_result] [{}] audio length {} is too short.", uuid(), audio_.size());
  refill_reference();
  force(out);
  return kErrAudioTooShort;
}

void Session::outcome_reply(json& out, int outcome) {
  const std::string& mode = settings_.mode;
  no_speech_tip(out, all_silence_ || asr_->asr_words_.empty());
  set_outcome(out, outcome, msg::kSuccess);
  if (outcome == kOk) return;
  restore_reference();
  if (mode != "word" && mode != "sentence" && mode != "sentencecheck") force(out);
  const char* message = msg::kPostprocessError;
  if (outcome == kErrAudioTooShort) message = msg::kAudioTooShort;
  if (outcome == kErrNotSupported) message = msg::kFunctionNotImplemented;
  if (outcome == kErrNoRecord) message = msg::kModelFileWrong;
  if (outcome == kErrTooLong) message = msg::kTextTooLong;
  out["message"] = message;
  if (mode == "wordcheck" && outcome == kErrAudioTooShort) {
    refill_reference();
    remap_reference();
    force(out);
    reference_phoneme_string(result_of(out));
  }
}

void Session::keep_result(json reply, int code) {
  std::lock_guard<std::mutex> lock(kept_mtx_);
  if (result_take_ != takes_) return;  // a reset started another take meanwhile
  kept_reply_ = std::move(reply);
  kept_code_ = code;
  has_kept_ = true;
}

int Session::get_result(uint64_t ticket, json& out, const nlohmann::ordered_json&, char*, int) {
  const Turn turn(*this, ticket, Turn::kCall);
  {
    std::lock_guard<std::mutex> lock(kept_mtx_);
    result_take_ = takes_;
    if (has_kept_) {
      has_kept_ = false;
      out = std::move(kept_reply_);
      kept_reply_ = json();
      if (log_) log_->info("[get_result] [{}] the result kept from the last call", uuid());
      return kept_code_;
    }
  }
  const double start = now_ms();
  // The rest of the last data call's pass may still run on the worker pool.
  wait_recognition();
  echo(out);
  out["uuid"] = uuid();
  const std::string id = uuid();
  if (log_) {
    log_->info("[get_result] [{}] type : {}, audio length : {}ms", id, settings_.mode, audio_length_);
    log_->info("[get_result] [{}] all_silence : {}, reset_success : {}", id, all_silence_, reset_success_.load());
  }
  const int outcome = result_outcome(out);
  finish_rules(out);
  if (log_) {
    log_->debug("[get_result] [{}] cost : {}", id, now_ms() - start);
    log_->debug("[final result] [{}] ", out.contains("result") ? out["result"].dump() : std::string("{}"));
  }
  return outcome;
}

int Session::result_outcome(json& out) {
  const std::string& mode = settings_.mode;
  if (!reset_success_.load() || !asr_) {
    out["result"] = json::object();
    if (asr_) restore_reference();
    force(out);
    if (log_) log_->debug("[get_result] reset result : {}", out["result"].dump());
    set_outcome(out, kErrNoResult, msg::kNoValidResult);
    if (err_log_) err_log_->error("[get_result] [{}] No valid result.", uuid());
    return kErrNoResult;
  }
  if (all_silence_ && !(mode == "word" && !eval_->words().empty())) {
    if (log_) log_->debug("[get_result] Audio content is empty.");
    restore_reference();
    if (remapped_when_empty(lang_, mode)) remap_reference();
    force(out);
    if (mode == "freedom") empty_freedom_result(result_of(out), lang_, settings_.phonemes, audio_length_, false);
    set_outcome(out, kErrNotReady, msg::kAudioEmpty);
    return kErrNotReady;
  }
  bool evaluate_take = false;
  const int pass = final_pass(out, evaluate_take);
  // A take with sound in it but below the evaluable length is too short,
  // also when the recogniser found no speech in so little audio.
  const bool short_take = pass == kErrNotReady && !all_silence_ && !Process::evaluable(audio_);
  if (pass == kErrNotReady && !short_take) {
    if (all_silence_) return pass;
    if (mode == "freedom") {
      empty_freedom_result(result_of(out), lang_, settings_.phonemes, audio_length_, true);
      return pass;
    }
    refill_reference();
    if (remapped_when_empty(lang_, mode)) remap_reference();
    force(out);
    return pass;
  }
  if (!evaluate_take && !short_take) return pass;
  if (log_) log_->debug("[get_result] check all steps finish");
  const int outcome = short_take ? too_short(out) : evaluate(out);
  if (outcome == kErrNoResult) return outcome;
  outcome_reply(out, outcome);
  if (log_) {
    log_->debug("[get_result] result : {} ret :{} classify:{}", result_of(out).dump(), outcome, asr_->detection_);
  }
  elective_repair(out);
  const int warning = outcome == kOk ? take_worker_status() : kOk;
  if (warning != kErrSilencePrefix && warning != kErrSilenceSuffix) return outcome;
  // The take is evaluated; the reply says that it was cut.
  set_outcome(out, warning, warning == kErrSilencePrefix ? msg::kSilenceBegin : msg::kSilenceEnd);
  if (log_) log_->info("[get_result] [{}] silence warning no data call answered : {}", uuid(), warning);
  return warning;
}

// An elective result without characters maps the first answer's words and
// is forced again.
void Session::elective_repair(json& out) {
  if (settings_.mode != "elective" || !out.contains("result") || !out["result"].is_object()) return;
  const json& result = out["result"];
  auto c = result.find("characters");
  if (c == result.end() || !(c->is_null() || ((c->is_array() || c->is_object()) && c->empty()))) return;
  if (!eval_->answers().empty()) {
    asr_->update_word_info(eval_->answers().front().words, true, settings_.connti, true);
  }
  force(out);
}

void Session::finish_rules(json& out) {
  if (!asr_) return;
  profanity_tip(out, lang_, settings_.mode, asr_->detection_, personal_place_words_);
  no_hypothesis_tip(out, settings_.mode, err_log_);
  no_speech_tip(out, all_silence_ || asr_->asr_words_.empty());
  grammar_score(out, lang_, settings_.mode, asr_->grammar_score_, settings_.scale, settings_.precision);
}

}  // namespace pev
