// Audio intake of a session: packet checks, the take's length limit, the
// silence watch, the recognition passes over whole chunks and the partial
// results of real-time takes.
#include <climits>

#include "core/lang.h"
#include "session.h"
#include "tools/common/common.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using vorozeruduv::common::now_ms;

constexpr int kSampleRate = 16000;
constexpr uint64_t kNoLimit = UINT64_MAX;
// The longest take of any mode (600 s): no single packet may be longer.
constexpr uint64_t kMaxPacketBytes = 600ull * kSampleRate * 2;
// The silence watch's window: 20 ms, the packet of a microphone capture.
constexpr size_t kSilenceWindow = 320;

// Longest take of a mode and language, in ms.
uint64_t length_limit_ms(const std::string& mode, const std::string& lang) {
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
  if (in({"phoneme", "word", "wordcheck", "wordspell"})) return en ? 20000 : (zh || ja) ? 210000 : kNoLimit;
  if (in({"sentence", "sentencecheck"})) return en ? 40000 : (zh || ja) ? 400000 : kNoLimit;
  if (in({"chapter", "poem"})) return en ? 300000 : (zh || ja) ? 400000 : kNoLimit;
  if (in({"topic", "retell", "recite", "freedom"})) return 600000;
  if (mode == "elective") return en ? 60000 : zh ? 210000 : kNoLimit;
  return 60000;
}

// Gives the recognition claim back on every path out of a pass.
struct ClaimRelease {
  explicit ClaimRelease(Session* s) : session(s) {}
  ~ClaimRelease();
  Session* session;
};

}  // namespace

uint64_t Session::recognised_samples() {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  return offset_;
}

bool Session::last_chunk_taken() {
  std::lock_guard<std::mutex> lock(audio_mtx_);
  return last_chunk_taken_;
}

void Session::claim_recognition() {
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
    samples = audio_.size() + (bytes + (has_odd_byte_ ? 1 : 0)) / 2;
    const uint64_t limit = length_limit_ms(settings_.mode, lang_);
    // In samples: a part of a millisecond over the limit is over it.
    over = over_length_ || (limit != kNoLimit && samples > limit * (kSampleRate / 1000));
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
  {
    std::lock_guard<std::mutex> lock(audio_mtx_);
    last_packet_ = last;
    audio_.insert(audio_.end(), packet_samples_.begin(), packet_samples_.end());
    // Counted from the samples, not summed per packet: the same take gives
    // the same length however it was cut into packets.
    audio_length_ = audio_.size() * 1000 / kSampleRate;
  }
  // Only this session's calls, one at a time, read or write the frames.
  pitch_frames_.append(packet_samples_.data(), packet_samples_.size());
  if (!reset_success_.load()) return kOk;
  if (log_) {
    log_->debug("[set_audio_data] [{}] data len : {}, bool last chunk : {}, total audio size : {}, pack_id : {}",
                uuid(), bytes, last, audio_.size(), pack_id_);
  }
  const int status = settings_.realtime ? realtime_pass(out) : plain_pass(out);
  if (log_) {
    log_->debug("[set_audio_data] [{}] tasks size : {}", uuid(), g_thread_pool ? g_thread_pool->queued() : 0);
    log_->debug("[set_audio_data] [{}] cost : {}", uuid(), now_ms() - start);
  }
  return status;
}

int Session::realtime_pass(nlohmann::json& out) {
  claim_recognition();
  const int status = asr_process();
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
  return status;
}

int Session::plain_pass(nlohmann::json& out) {
  bool idle = true;
  if (!asr_idle_.compare_exchange_strong(idle, false)) return kOk;  // a pass is running
  const int status = asr_process();
  if (status == kErrSilencePrefix || status == kErrSilenceSuffix) {
    out["message"] = status == kErrSilencePrefix ? msg::kSilenceBegin : msg::kSilenceEnd;
    out["error_code"] = status;
    return status;
  }
  // Other outcomes of the pass (no speech, a recogniser failure) are the
  // final result's to report; the data call took the packet.
  return kOk;
}

// The partial result of a real-time pass: deleted entries leave (unless the
// whole reference is asked for), unheard entries show their word as written,
// and the rest of the reference may follow.
void Session::partial_result(nlohmann::json& out, int status) {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(audio_mtx_);
    last = last_packet_;
  }
  std::vector<WordInfo> kept;
  if (last) kept = eval_->words();
  const std::vector<WordInfo> reference = asr_->ref_words_copy_;
  nlohmann::json& result = out["result"];
  if (!result.is_object()) result = nlohmann::json::object();
  eval_->partialprocess(&reset_success_, result, start_count_);
  const std::string& mode = settings_.mode;
  const bool spell = mode == "wordspell";
  nlohmann::json& info = result["wordInfo"];
  if (!settings_.realtime_full && mode != "freedom" && info.is_array()) {
    nlohmann::json filtered = nlohmann::json::array();
    for (nlohmann::json& e : info) {
      if (e.is_object() && e.value("type", std::string()) == "delete") continue;
      if (spell && e.is_object()) e.erase("type");
      filtered.push_back(std::move(e));
    }
    info = std::move(filtered);
  }
  if (mode != "freedom") {
    if (info.is_null()) info = nlohmann::json::array();
    for (size_t i = 0; info.is_array() && i < info.size(); ++i) {
      nlohmann::json& e = info[i];
      if (!e.is_object()) continue;
      if (e.value("refText", std::string()) == "***" && i < reference.size()) e["refText"] = reference[i].raw_text;
      if (spell) e.erase("refText");
    }
  }
  if (settings_.realtime_full && mode != "freedom" && !spell && info.is_array()) {
    const bool en = util::Lang::is_en(lang_);
    const bool zh = util::Lang::normalize(lang_) == kZhTag;
    for (size_t i = info.size(); i < reference.size(); ++i) {
      const WordInfo& w = reference[i];
      nlohmann::json e = {{"index", i},       {"refText", w.raw_text},       {"score", 0.0},
                          {"type", "delete"}, {"startIndex", w.start_index}, {"endIndex", w.end_index}};
      if (zh && w.err_type == kErrOov) e["type"] = "oov";
      if (en) {
        e["fakePron"] = w.fake_pron;
        if (w.fake_pron == 2) e["type"] = "oov";
      }
      info.push_back(std::move(e));
    }
  }
  if (last) eval_->words() = std::move(kept);
  pass_status_ = status;
}

int Session::asr_process() {
  const ClaimRelease release(this);
  if (log_) log_->debug("[asr_process] process {} start", uuid());
  int status = kOk;
  for (;;) {
    bool last_chunk = false;
    {
      std::lock_guard<std::mutex> lock(audio_mtx_);
      const uint64_t available = audio_.size() - offset_;
      const uint64_t chunk = static_cast<uint64_t>(std::max(chunk_length_, 1));
      uint64_t take = 0;
      if (available > chunk) {
        take = chunk;
      } else if (available < chunk && !last_packet_) {
        break;
      } else if (available == 0 && last_chunk_taken_) {
        // The take's last chunk was recognised already and nothing came
        // after it: the recogniser gets no second end.
        break;
      } else {
        take = available;
        last_chunk = last_packet_;
        if (last_chunk) last_chunk_taken_ = true;
      }
      pending_samples_.assign(audio_.begin() + static_cast<std::ptrdiff_t>(offset_),
                              audio_.begin() + static_cast<std::ptrdiff_t>(offset_ + take));
      offset_ += take;
    }
    if (!reset_success_.load() || !recognise_step(last_chunk, status)) break;
    std::lock_guard<std::mutex> lock(audio_mtx_);
    if (log_) log_->debug("[asr_process] current thread audio size : {}, offset : {} ", audio_.size(), offset_);
    if ((offset_ == audio_.size() && !last_packet_) || last_chunk) break;
  }
  if (log_) log_->debug("[asr_process] process {} finish", uuid());
  return status;
}

bool Session::recognise_step(bool last_chunk, int& status) {
  const std::string id = uuid();
  if (log_) log_->debug("[asr_process] short size : {}, offset : {} ", pending_samples_.size(), offset_);
  vorozeruduv::common::short_to_uchar(pending_samples_, pending_bytes_);
  double t = now_ms();
  status = asr_->preprocess("asr", kSampleRate, last_chunk, pending_bytes_);
  step_status_ = status;
  if (log_) log_->info("[set_audio_data preprocess] cost :{} ret:{}", now_ms() - t, status);
  if (settings_.max_prefix_silence != 0 && status == kErrSilencePrefix) {
    if (err_log_) err_log_->error("[asr_process] [{}] exceed begin time : {}", id, status);
    return false;
  }
  const char* suffix_line = "[asr_process] [{}] process error: {},the silence_time exceed max_silence time";
  if (settings_.max_suffix_silence != 0 && status == kErrSilenceSuffix) {
    if (err_log_) err_log_->error(suffix_line, id, status);
    return false;
  }
  if (status != kOk && status != kErrSilenceAfterSpeech) {
    if (err_log_) err_log_->error("[asr_process] [{}] preprocess error : {}", id, status);
    return false;
  }
  if (!reset_success_.load()) return false;
  const int before = status;
  t = now_ms();
  // The session's calls never overlap (Turn), so no packet is appended while
  // a pass reads the take's samples.
  status = asr_->process(eval_->words(), "asr", audio_, last_chunk, settings_.connti);
  if (before == kErrSilenceAfterSpeech) status = kErrSilenceSuffix;
  step_status_ = status;
  if (log_) log_->info("[set_audio_data process] cost :{} ret:{}", now_ms() - t, status);
  if (settings_.max_suffix_silence != 0 && status == kErrSilenceSuffix) {
    if (err_log_) err_log_->error(suffix_line, id, status);
    return false;
  }
  if (status != kOk) {
    if (err_log_) err_log_->error("[asr_process] [{}] process error : {}", id, status);
    return false;
  }
  if (log_) log_->debug("[asr_process] [{}] asr cost : {}", id, now_ms() - t);
  return true;
}

ClaimRelease::~ClaimRelease() { session->release_recognition(); }

}  // namespace pev
