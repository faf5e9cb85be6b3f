/*
 * Builds a session, puts its calls in order and starts new takes. Each call draws a ticket under
 * the same mutex that guards the id, and a Turn object lets the calls run one by one in ticket
 * order. A reset renames the session first, then waits for its turn, lets the old take's
 * recognition passes end, reads the new settings, empties the audio state and prepares the
 * drivers. The atomic flag reset_success_ links the two sides: it is cleared before the wait, so
 * that older work stops early, and set once the new take is ready.
 */
#include "session.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/lang.h"
#include "engine.h"
#include "request.h"
#include "tools/common/common.h"
#include "tools/common/file.h"
#include "tools/common/json_bounds.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using vorozeruduv::common::file_exist;
using vorozeruduv::common::now_ms;
using vorozeruduv::common::split;
using vorozeruduv::common::trim;

// Looseness 0..9 mapped to the scoring looseness.
int map_looseness(int l) {
  // The slope is 3.75 up to 4 and 6 above it, meeting at 20: 0 gives 5, 1 gives 8 (8.75 cut), 4
  // gives 20, 5 gives 26 and 9 gives 50. Values outside 0..9 are not clamped.
  const float f = (l <= 4 ? 3.75f : 6.0f) * static_cast<float>(l - 4) + 20.0f;
  return static_cast<int>(f);
}

// The decimal number at the start of the text; 0 when it does not start
// with one. Only plain decimal notation is taken (no inf or nan).
double leading_decimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  bool digits = false;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, digits = true;
  if (j < text.size() && text[j] == '.') {
    ++j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, digits = true;
  }
  // A lone sign or point counts as no number, while ".5" and "5." are accepted.
  if (!digits) return 0.0;
  // strtod sees only the part scanned above, so "1e5" gives 1 and "0x10" gives 0.
  const double v = std::strtod(text.substr(i, j - i).c_str(), nullptr);
  // A digit string too long for a double becomes infinity, which counts as 0.
  return std::isfinite(v) ? v : 0.0;
}

int clamp_ms(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

Session::Session(std::shared_ptr<const Language> language, std::shared_ptr<multi_thread::ThreadPool> pool,
                 const std::string& sample_rate, const std::string& uuid)
    : language_(std::move(language)),
      pool_(std::move(pool)),
      lang_(language_->tag),
      sample_rate_(sample_rate),
      uuid_(uuid) {
  // A plain pointer is enough, since language_ keeps the language for the session's life.
  option_ = language_->option.get();
  log_ = language_->log;
  err_log_ = language_->err_log;
  stat_log_ = language_->stat_log;
  packet_samples_.resize(3840);
  // Done before the early return below, so a language without options still gets its drivers.
  make_drivers();
  if (option_ == nullptr) return;

  const std::string& places = option_->personal_place_weight_file;
  if (!places.empty() && file_exist(places) == 0) {
    std::ifstream in(places, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      trim(line);
      if (!line.empty()) personal_place_words_.push_back(line);
    }
    if (personal_place_words_.empty() && err_log_) {
      err_log_->error("[post::load_word_gwpp_weight] error open file : {}", places);
    }
  }
  const std::string& phones = option_->change_phone_phoneme_file;
  if (!phones.empty()) {
    if (file_exist(phones) != 0) {
      if (err_log_) err_log_->error("[init] {} file not exist", phones);
    } else {
      // A key listed twice keeps the value read last.
      vorozeruduv::common::read_text_pairs(
          phones, "\t", vorozeruduv::common::LineSplit::kBytes,
          [this](const std::string& key, const std::string& value) { phone_replacements_[key] = value; },
          vorozeruduv::common::report_unknown_format(phones));
    }
  }
}

// First no call or pass may be running, then the pool's jobs must have returned, because they
// still use this object's members.
Session::~Session() {
  wait_idle();
  wait_passes();
}

// Ticket 5 runs once tickets_done_ reaches 5. Every ticket drawn must therefore end up in a Turn,
// or all later calls wait forever.
Session::Turn::Turn(Session& session, uint64_t ticket, Kind kind) : session_(session), kind_(kind) {
  std::unique_lock<std::mutex> lock(session_.order_mtx_);
  session_.turn_cv_.wait(lock, [&] { return session_.tickets_done_ == ticket; });
  // A reset does not count itself: it waits for this count to reach zero and would wait for
  // itself.
  if (kind_ == kCall) session_.api_busy_.fetch_add(1);
}

Session::Turn::~Turn() {
  // Lowered before the turn is passed on, so that a reset next in line does not find this call
  // still counted.
  if (kind_ == kCall) session_.api_busy_.fetch_sub(1);
  {
    std::lock_guard<std::mutex> lock(session_.order_mtx_);
    ++session_.tickets_done_;
  }
  // Each waiter waits for a different ticket; waking just one could pick a call whose turn has not
  // come.
  session_.turn_cv_.notify_all();
}

std::string Session::uuid() const {
  std::lock_guard<std::mutex> lock(order_mtx_);
  return uuid_;
}

bool Session::matches(const std::string& id, const std::string& lang, const std::string& rate) const {
  {
    std::lock_guard<std::mutex> lock(order_mtx_);
    if (uuid_ != id) return false;
  }
  // These two members are const, so they are compared without the lock.
  return lang_ == lang && sample_rate_ == rate;
}

bool Session::claim(const std::string& id, const std::string& lang, const std::string& rate, uint64_t& ticket) {
  if (lang_ != lang || sample_rate_ != rate) return false;
  std::lock_guard<std::mutex> lock(order_mtx_);
  if (uuid_ != id) return false;
  // On true the caller owes the session a Turn for this ticket; on false no ticket is drawn and
  // `ticket` is unchanged.
  ticket = tickets_drawn_++;
  return true;
}

size_t Session::audio_capacity() const { return audio_.capacity(); }

// Only waits: a call or pass that starts meanwhile keeps its claim (its own
// count or exchange), so nothing is stored here.
double Session::wait_idle() {
  const double start = now_ms();
  bool waited = false;
  while (!asr_idle_.load() || api_busy_.load() != 0) {
    waited = true;
    // The take is ending: a pass still queued stops at its first step.
    run_queued_passes();
    std::this_thread::yield();
  }
  // -1 means there was no wait, which a wait of almost 0 ms could not express; reset_take() logs
  // only real waits.
  return waited ? now_ms() - start : -1.0;
}

// The passes of the worker pool end before the session goes or is reused:
// a pass that gave its claim back may still be returning.
void Session::wait_passes() {
  run_queued_passes();
  std::vector<std::shared_ptr<multi_thread::Job>> jobs;
  {
    std::lock_guard<std::mutex> lock(worker_mtx_);
    // The list is taken out under the lock and waited for without it, so worker_mtx_ stays free
    // during the wait.
    jobs.swap(passes_);
    handed_.reset();
  }
  wait_for(jobs);
}

void Session::echo(nlohmann::json& out) const {
  out["sample_rate"] = sample_rate_;
  out["lang"] = lang_;
}

// s.mode must be set beforehand, since several keys depend on it, and the request must hold
// "params", or at() throws. After an error `s` is only partly filled.
int Session::read_settings(const nlohmann::ordered_json& request, TakeSettings& s, nlohmann::json& out) const {
  const nlohmann::ordered_json& params = request.at("params");
  RequestReader top(request, out), in(params, out);
  int looseness = 0;
  if (!top.get_int("looseness", looseness) || !top.get_int("scale", s.scale)) return kErrBadInput;
  // Without the key the looseness is 0 and maps to 5, not to the 0 that TakeSettings starts with.
  s.looseness = map_looseness(looseness);
  if (!top.get_float("ratio", s.ratio)) return kErrBadInput;
  if (!in.get_bool("binary", s.binary) || !in.get_bool("phonemes", s.phonemes)) return kErrBadInput;
  int symbol = 1;
  if (!in.get_int("symbol", symbol)) return kErrBadInput;
  s.symbol = symbol != 0 ? 1 : 0;
  if (!in.get_string("dict_type", s.dict_type) || !in.get_string("dict_input", s.dict_input)) return kErrBadInput;
  auto notation = [](const std::string& v) { return v == "CMU" || v == "KK" || v == "IPA88"; };
  // An unknown notation falls back to the default without an error; the names are case sensitive.
  if (!notation(s.dict_type)) s.dict_type = "IPA88";
  if (!notation(s.dict_input)) s.dict_input = "CMU";
  if (!in.get_int("accent", s.accent)) return kErrBadInput;
  if (s.accent < 0 || s.accent > 2) s.accent = 3;
  if (!in.get_bool("enable_fluency_dict", s.enable_fluency_dict) || !in.get_bool("rhythm", s.rhythm)) {
    return kErrBadInput;
  }
  if (!top.get_int("connti", s.connti)) return kErrBadInput;
  // In other modes the key is not looked at, so even a wrong type there passes.
  if (is_realtime_type(s.mode, &lang_) && !top.get_bool("realtime", s.realtime)) return kErrBadInput;
  int suffix = 0, prefix = 0;
  if (!top.get_int("maxSuffixSilence", suffix) || !top.get_int("maxPrefixSilence", prefix)) return kErrBadInput;
  // The product is formed in 64 bits and then clamped: 3000000 s would be 3000000000 ms and
  // becomes INT_MAX.
  s.max_suffix_silence = clamp_ms(static_cast<int64_t>(suffix) * 1000);
  s.max_prefix_silence = clamp_ms(static_cast<int64_t>(prefix) * 1000);
  // Read after the keys in seconds, so milliseconds win when both are given: 2 s and 1500 ms give
  // 1500. An absent key keeps the converted seconds.
  if (!top.get_int("maxSuffixSilenceMs", s.max_suffix_silence) ||
      !top.get_int("maxPrefixSilenceMs", s.max_prefix_silence)) {
    return kErrBadInput;
  }
  int pause = 400;
  if (!top.get_int("pauseInterval", pause)) return kErrBadInput;
  // Values outside 100..1000 are replaced by 400, not moved to the nearest bound.
  s.pause_interval = pause >= 100 && pause <= 1000 ? pause : 400;
  std::string precision;
  if (!top.get_string("precision", precision)) return kErrBadInput;
  // The key must be a string even for "wordspell", which ignores its content. "0.5x" gives 0.5,
  // and without the key the precision stays as it was.
  if (request.contains("precision")) s.precision = s.mode == "wordspell" ? 1.0 : leading_decimal(precision);

  // The reference content of the read-aloud modes; elective takes its
  // answers from the params instead.
  s.reference_text = is_basic_type(s.mode, &lang_) && s.mode != "elective" ? vorozeruduv::common::dump_iterative(params)
                                                                           : std::string();
  if (s.mode == "sentence" && params.contains("comparisonResult")) {
    const auto& c = params["comparisonResult"];
    // Going through text turns the ordered JSON of the request into the plain JSON type of the
    // settings.
    s.comparison = nlohmann::json::parse(vorozeruduv::common::dump_iterative(c));
    s.comparison_flag = true;
    s.has_comparison = !(c.is_null() || (c.is_object() && c.empty()) || (c.is_array() && c.empty()));
  }
  if (s.realtime && !in.get_bool("realtime_full", s.realtime_full)) return kErrBadInput;
  return 0;
}

int Session::reset(nlohmann::json& out, const nlohmann::ordered_json& request,
                   std::unique_lock<std::mutex>& reset_lock) {
  const double start = now_ms();
  RequestReader top(request, out);
  std::string new_id;
  // Refusals up to here happen before the rename, so the session keeps its id and its running
  // take.
  if (!top.require_string("new_id", new_id)) {
    reset_lock.unlock();
    return kErrBadInput;
  }
  if (new_id.size() > kMaxIdBytes) {
    reset_lock.unlock();
    top.fail(msg::keyword_out_of_range("new_id"));
    return kErrBadInput;
  }
  std::string old_id;
  uint64_t ticket = 0;
  {
    // Rename and ticket form one step: a call that found the old id has an earlier ticket, one
    // that finds the new id a later one.
    std::lock_guard<std::mutex> lock(order_mtx_);
    old_id = uuid_;
    uuid_ = new_id;
    ticket = tickets_drawn_++;
  }
  reset_success_.store(false);
  reset_lock.unlock();
  // Calls that found the session before the rename run first (they see the
  // cleared flag and finish early); calls under the new id, and later
  // resets, wait for this one.
  const Turn turn(*this, ticket, Turn::kReset);
  {
    // The last take's kept result goes with it.
    std::lock_guard<std::mutex> lock(kept_mtx_);
    ++takes_;
    has_kept_ = false;
    kept_reply_ = nlohmann::json();
  }
  out["uuid"] = new_id;
  if (log_) {
    // settings_ still belongs to the previous take here.
    log_->info("[reset] session old uuid : {}, mode : {}", old_id, settings_.mode);
    // Tested first so that the request is not turned into text when debug logging is off.
    if (log_->should_log(spdlog::level::debug))
      log_->debug("[reset] init params : {}", vorozeruduv::common::dump_iterative(request));
    const auto& params = request.at("params");
    log_->info("[reset] session new uuid : {}, mode : {}", new_id, params.at("mode").get<std::string>());
  }
  return reset_take(out, request, new_id, start);
}

int Session::reset_take(nlohmann::json& out, const nlohmann::ordered_json& request, const std::string& id,
                        double start) {
  // The turn keeps other calls out, but a pass handed to the worker pool may still be reading the
  // buffers emptied below.
  const double waited = wait_idle();
  if (waited >= 0.0 && log_) log_->debug("[reset] [{}] reset sleep : {}", id, waited);
  wait_passes();
  if (log_) log_->debug("[reset] [{}] tasks size : {}", id, pool_ ? pool_->queued() : 0);

  TakeSettings s;
  s.mode = request.at("params").at("mode").get<std::string>();
  echo(out);
  const int rc = read_settings(request, s, out);
  // Stored even when the settings are refused, so the next reset logs this mode; the other
  // settings stay those of the old take.
  settings_.mode = s.mode;
  if (rc != 0) {
    if (err_log_) err_log_->error("[reset] [{}] {}", id, out.value("message", std::string()));
    return rc;
  }

  {
    std::lock_guard<std::mutex> lock(audio_mtx_);
    pass_status_ = 0;
    last_packet_ = false;
    pack_id_ = 1;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<int16_t>().swap(packet_samples_);
    has_odd_byte_ = false;
    over_length_ = false;
    window_energy_ = 0.0;
    window_fill_ = 0;
    std::vector<int16_t>().swap(audio_);
    pitch_frames_.clear();
    // Room for the longest take the mode allows (600 s where it has no
    // bound), so that no data call moves the take: the pages are only
    // touched as audio arrives. The rate is the caller's text; the
    // reservation is bounded so that a bogus rate cannot claim huge memory.
    char* end = nullptr;
    const long rate = std::strtol(sample_rate_.c_str(), &end, 10);
    // Text without a leading number, or a rate of zero or less, reserves nothing.
    const long bounded = (end == sample_rate_.c_str() || rate <= 0) ? 0 : std::min(rate, 48000L);
    const uint64_t limit_ms = std::min<uint64_t>(length_limit_ms(s.mode, lang_), 600000);
    // 16000 Hz and 600000 ms give 9600000 samples. At 48000 Hz the product before the division is
    // 28800000000, too large for 32 bits.
    const size_t samples = static_cast<size_t>(static_cast<uint64_t>(bounded) * limit_ms / 1000);
    audio_.reserve(samples);
    pitch_frames_.reserve(samples);
    offset_ = 0;
    start_count_ = 0;
    audio_length_ = 0;
    all_silence_ = true;
    last_chunk_taken_ = false;
    planned_.clear();
    planned_end_ = 0;
    worker_status_ = 0;
    resume_ = Resume::kTake;
    take_read_ = false;
    std::vector<int16_t>().swap(late_samples_);
    last_partial_ = nullptr;
  }
  result_given_ = false;

  // Basic modes evaluate the reference text of "refText".
  if (is_basic_type(s.mode, &lang_)) {
    const auto& params = request.at("params");
    // Only a present "refText" of the wrong type is refused here; a missing one passes this check.
    auto it = params.find("refText");
    if (it != params.end() && !it->is_string()) {
      out["message"] = msg::keyword_wrong_type("refText");
      out["error_code"] = kErrBadInput;
      settings_ = s;
      return kErrBadInput;
    }
  }
  // reset_drivers() is given no settings, so the new ones have to be in place before it runs.
  settings_ = std::move(s);
  const int reset_rc = reset_drivers(out, request);
  if (reset_rc != 0) return reset_rc;

  // Set after the last step that can refuse the reset; the error returns above leave without
  // reaching it.
  reset_success_.store(true);
  out["message"] = msg::kSuccess;
  out["error_code"] = kOk;
  if (log_) log_->debug("[reset] [{}] cost : {}", id, now_ms() - start);
  return 0;
}

}  // namespace pev
