/*
 * Runs speech evaluation in an offline engine: it loads a language model, resets the engine
 * session for a take, feeds it PCM audio and delivers the result as JSON to the host's listener.
 * The usual order is loadOfflineModel, sendOfflineParameters, handleOfflinePcmData for the audio,
 * then offLineGetResult. Two mutexes divide the shared state: engine_mutex_ serializes engine
 * calls and guards the reply buffer, while mutex_ guards the task ids, parameters, held audio and
 * listener references. Neither is recursive, so state is copied out under mutex_ and the lock
 * released before the engine, listener or delegate is called.
 */
#include "Offline/Code/OfflineEvaluate.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "Base/Tool/CommonTool.h"
#include "Base/Tool/PrecisionJSONSerialization.h"
#include "Offline/Code/ModelInstaller.h"
#include "Platform/Platform.h"
#include "Platform/ProcessExit.h"
#include "pev_api.h"

namespace sprevian {

using nlohmann::json;

namespace {

// Buffer sizes offered for the short replies and for the reset reply. These calls are not repeated
// with a larger buffer as result calls are, so a reply that does not fit surfaces as an error
// code.
constexpr size_t kSmallReply = 10240;
constexpr size_t kResetReply = 100000;
constexpr size_t kBytesPerMs = 32;  // 16 kHz, 16-bit mono
// The engine's reply when the caller's buffer cannot hold its reply; a
// result reply says in "size" how large a buffer it needs, and the engine
// keeps the result for the next result call.
constexpr int kEngineBufferTooSmall = -32767;

std::string engineCode(int rc) { return std::to_string(rc); }

// Gives an empty string when "message" is absent or not a string, so callers can pass it on
// without checking the type.
std::string engineMessage(const json& body) {
  auto it = body.find("message");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isZh(const std::string& lang) { return lang == "zh-cmn-Hans-CN"; }

// An unset value leaves its key out of the request altogether instead of sending null. putArray
// does the same for JSON values.
void putText(json& o, const char* key, const OptString& v) {
  if (v) o[key] = *v;
}
void putArray(json& o, const char* key, const OptJson& v) {
  if (v) o[key] = *v;
}

}  // namespace

// The buffer starts at kReplyBytes and must not become smaller, because sendChunk offers that size
// to the engine without resizing first.
OfflineEvaluate::OfflineEvaluate() : reply_(kReplyBytes, 0) {}

void OfflineEvaluate::setEvaluateDelegate(std::weak_ptr<OfflineEvaluateDelegate> d) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(d);
}

// The listener is held weakly: the host keeps ownership, and once it drops the object liveListener
// returns null and notifications are skipped.
void OfflineEvaluate::setListen(ListenerRef listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  evalListener_ = std::move(listener);
}

void OfflineEvaluate::CopyOfflineModel(bool /*english*/) { ModelInstaller::CopyOfflineModel(); }

void OfflineEvaluate::offlineCanStartRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = true;
}

std::string OfflineEvaluate::getOfflineTaskId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentTaskId_;
}

ErrCodes OfflineEvaluate::loadError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadError_;
}

// Waits on engine_mutex_ for a running engine call to finish before releasing. The task ids and
// parameters kept here are left as they are.
void OfflineEvaluate::releaseSoe() {
  const EngineCall call;
  if (!call.allowed()) return;
  std::lock_guard<std::mutex> lock(engine_mutex_);
  pev_release_all();
}

// Removes the ideographs U+4E00 to U+9FA5 from UTF-8 text and copies everything else byte for
// byte. buildParams applies it to the reference text of languages other than Chinese, so "hi中"
// becomes "hi".
std::string OfflineEvaluate::convert(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xE0 && c < 0xF0 && i + 2 < text.size()) {
      // Joins the payload bits of a three-byte sequence. For E4 B8 AD this is 0x4000 | 0xE00 |
      // 0x2D = 0x4E2D, which lies in the range, so its three bytes are skipped.
      const unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      if (cp >= 0x4E00 && cp <= 0x9FA5) {
        i += 3;
        continue;
      }
    }
    // A three-byte character outside the range gets its lead byte copied here. Its continuation
    // bytes are below 0xE0, so they fail the test above and follow one at a time, leaving the
    // character intact.
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

bool OfflineEvaluate::isValidJson(const std::string& text) {
  // The third argument turns exceptions off, so malformed text yields a discarded value instead of
  // a throw.
  return !text.empty() && !json::parse(text, nullptr, false).is_discarded();
}

bool OfflineEvaluate::areJSONObjectsEqual(const json& a, const json& b) {
  if (a.is_object() && b.is_object()) {
    // With equal sizes, finding each key of a in b proves that the key sets match, so b need not
    // be walked as well. Key order plays no part, whereas arrays below are compared position by
    // position.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !areJSONObjectsEqual(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!areJSONObjectsEqual(a[i], b[i])) return false;
    }
    return true;
  }
  // Reached for scalars and for values of different kinds. The library compares numbers by value
  // across its number types, so 1 equals 1.0.
  return a == b;
}

// Reads sdkParams_ without locking, because its callers already hold mutex_ and locking it again
// would deadlock.
std::string OfflineEvaluate::langOf() const {
  return sdkParams_ && sdkParams_->langType ? *sdkParams_->langType : std::string();
}

OptString OfflineEvaluate::kitMessage(const std::string& code) const {
  return ErrorCodes::message(code, CommonParams::shareParams().i18n());
}

// The host's listener; none once the process is exiting (the host's objects
// may be going).
std::shared_ptr<EvalListener> OfflineEvaluate::liveListener() const {
  if (processExiting()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // The returned shared_ptr keeps the listener alive through the callback, and mutex_ is free
  // again by then, so a callback may call methods here that lock it.
  return evalListener_.lock();
}

void OfflineEvaluate::tellError(const std::string& code, const OptString& msg, const OptString& taskId) {
  if (auto listener = liveListener()) listener->onError(code, msg, taskId);
}

void OfflineEvaluate::tellWarning(const std::string& code, const OptString& msg, const OptString& taskId) {
  if (auto listener = liveListener()) listener->onWarning(code, msg, taskId);
}

void OfflineEvaluate::endTake(const std::string& msg) {
  std::weak_ptr<OfflineEvaluateDelegate> d;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The delegate is called after the lock is released, since it may well call back into this
    // object.
    d = delegate_;
  }
  if (auto delegate = d.lock()) delegate->endSpeechEvaluationWith(msg);
}

// Logs one event of the current take. The engine's own code and message come from reply and are
// kept apart from code and msg, which are what the host is told; a null reply leaves the engine's
// pair unset.
void OfflineEvaluate::recordLog(const OptString& mode, const std::string& state, const OptString& reftext,
                                const OptString& decoder, const Reply* reply, const OptString& code,
                                const OptString& msg) {
  std::string task;
  std::shared_ptr<SDKParams> params;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task = currentTaskId_;
    params = sdkParams_;
  }
  OptString dcode, dmsg;
  if (reply != nullptr) {
    dcode = engineCode(reply->rc);
    dmsg = engineMessage(reply->body);
  }
  CommonTool::toRecordLog(task, mode, state, reftext, decoder, dcode, dmsg, code, msg, false, params);
}

OfflineEvaluate::Reply OfflineEvaluate::readReply(int rc, size_t bytes) {
  Reply r;
  r.rc = rc;
  // strnlen stops at the buffer size offered to the engine, so a reply without a terminator is not
  // read past its end. The caller must hold engine_mutex_, as the text still sits in the shared
  // buffer.
  const std::string text(reply_.data(), strnlen(reply_.data(), bytes));
  r.body = json::parse(text, nullptr, false);
  r.valid = !text.empty() && !r.body.is_discarded();
  // Callers use value() on the body, which throws on anything but an object, so other replies
  // become an empty object. valid is set before this and still tells whether the text was JSON.
  if (!r.body.is_object()) r.body = json::object();
  return r;
}

// Stands for a call that was not made because the process is exiting. Callers check refused before
// looking at rc, and report nothing to the host.
OfflineEvaluate::Reply OfflineEvaluate::refusedReply() {
  Reply r;
  r.refused = true;
  r.body = json::object();
  return r;
}

OfflineEvaluate::Reply OfflineEvaluate::callEngine(int (*fn)(char*, int, const char*), const json& request,
                                                   size_t bytes) {
  // Declared before the lock, so it is destroyed after it and covers the whole engine call,
  // including the wait for the mutex.
  const EngineCall call;
  if (!call.allowed()) return refusedReply();
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (reply_.size() < bytes) reply_.resize(bytes);
  // Clears the previous reply; if the engine writes nothing, the text reads as empty and the reply
  // is marked not valid instead of repeating an old one.
  reply_[0] = '\0';
  // A null request, as loadOfflineModel passes for the version call, is sent as an empty string
  // and not as the text "null".
  const std::string text = request.is_null() ? std::string() : request.dump(2);
  const int rc = fn(reply_.data(), static_cast<int>(bytes), text.c_str());
  return readReply(rc, bytes);
}

OfflineEvaluate::Reply OfflineEvaluate::callForResult(const json& request) {
  Reply r = callEngine(pev_get_result, request, kReplyBytes);
  size_t bytes = kReplyBytes;
  // A result larger than the buffer is asked for again with the size the
  // engine names (once more should the engine still find it too small).
  for (int again = 0; again < 2 && r.rc == kEngineBufferTooSmall; ++again) {
    const json size = r.body.value("size", json());
    // Stops unless the engine names a size larger than the one just offered and within
    // kMaxReplyBytes. The caller then gets the too-small reply and handles it as an error.
    if (!size.is_number_unsigned() || size.get<uint64_t>() <= bytes || size.get<uint64_t>() > kMaxReplyBytes) break;
    bytes = size.get<size_t>();
    r = callEngine(pev_get_result, request, bytes);
  }
  // A large result has grown the shared buffer, so it is brought back to its usual size. r holds
  // parsed copies, which resizing does not disturb.
  if (bytes > kReplyBytes) {
    std::lock_guard<std::mutex> lock(engine_mutex_);
    reply_.resize(kReplyBytes);
    reply_.shrink_to_fit();
  }
  return r;
}

// Checks that the option file exists, reads the engine version, initializes the model and then
// opens a session. The first step to fail ends the load; its code is logged, kept for loadError()
// and sent to the listener.
bool OfflineEvaluate::loadOfflineModel(const std::string& idfv, ListenerRef listener, bool isEnglish) {
  const std::string lang = isEnglish ? "en-US" : "zh-cmn-Hans-CN";
  std::string task = CommonTool::uuid();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    userIdfv_ = idfv;
    evalListener_ = listener;
    currentTaskId_ = task;
    loadError_ = ErrCodes{};
  }
  // Shared ending for failed steps. It must run without mutex_ held, because recordLog,
  // getOfflineTaskId and tellError each lock it. reply is null when the engine was not involved.
  auto fail = [&](const std::string& code, const OptString& msg, const OptString& decoder, const Reply* reply) {
    recordLog(std::string("other"), "error", std::nullopt, decoder, reply, code, msg);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loadError_ = ErrCodes{code, msg};
    }
    tellError(code, msg, getOfflineTaskId());
    return false;
  };
  const std::string config = ModelInstaller::configPath(lang);
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined counts as a missing
  // model.
  if (!std::filesystem::exists(config, ec)) return fail("12150", kitMessage("12150"), std::nullopt, nullptr);
  Reply version = callEngine(pev_get_version, nullptr, kSmallReply);
  if (version.refused) return false;  // the process is exiting: nothing to report
  {
    std::lock_guard<std::mutex> lock(mutex_);
    coreVersion_ = version.body.value("version", std::string());
  }
  Reply init =
      callEngine(pev_init_model, {{"config_path", config}, {"sample_rate", "16000"}, {"lang", lang}}, kSmallReply);
  if (init.refused) return false;
  // What the load set up in the engine is torn down at exit after the kit's
  // threads have stopped.
  renewProcessExit();
  if (init.rc < 0) {
    // Three engine codes are translated to the kit's own codes with the kit's messages. Others
    // reach the host with the engine's number and text: -5 would be reported as "-5".
    const char* kit = init.rc == -32767 ? "12151" : init.rc == -11000 ? "12150" : init.rc == -10000 ? "12141" : nullptr;
    if (kit != nullptr) return fail(kit, kitMessage(kit), std::string("pev_init_model"), &init);
    return fail(engineCode(init.rc), engineMessage(init.body), std::string("pev_init_model"), &init);
  }
  Reply session = callEngine(pev_init_session, {{"lang", lang}, {"sample_rate", "16000"}, {"uuid", task}}, kSmallReply);
  if (session.refused) return false;
  if (session.rc >= 0) {
    // The engine may answer with a session id of its own; without one, the uuid sent in the
    // request stands. The id is also stored by language, because the next sendOfflineParameters
    // names it as old_id.
    const std::string id = session.body.value("uuid", task);
    std::lock_guard<std::mutex> lock(mutex_);
    currentTaskId_ = id;
    (session.body.value("lang", std::string()) == "en-US" ? currentEnTaskId_ : currentZhTaskId_) = id;
  } else {
    if (session.rc == -32767) return fail("12152", kitMessage("12152"), std::string("pev_init_session"), &session);
    return fail(engineCode(session.rc), engineMessage(session.body), std::string("pev_init_session"), &session);
  }
  std::weak_ptr<OfflineEvaluateDelegate> d;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    d = delegate_;
  }
  if (auto delegate = d.lock()) delegate->offlineInitSDKSuccessWithType(lang);
  return session.rc == 0;
}

// Builds the "params" object of a reset request in layers: values the host set, then defaults and
// fields by language and mode, then the host's common parameters. Several corrections are written
// back into p, so the result envelope later shows the corrected values.
json OfflineEvaluate::buildParams(SDKParams& p) {
  const std::string lang = p.langType.value_or("");
  const int64_t m = p.mode;
  json o = json::object();
  o["mode"] = modeName(m);
  o["enable_fluency_dict"] = p.enable_fluency_dict;
  putText(o, "dict_type", p.dict_type);
  putText(o, "dict_input", p.dict_input);
  putArray(o, "clause_sign", p.clause_sign);
  // Sends the number 0 for the text "0" alone; an unset symbol or other text gives 1.
  o["symbol"] = p.symbol && *p.symbol == "0" ? 0 : 1;
  if (isZh(lang)) {
    putText(o, "refText", p.refText);
    o["phonemes"] = p.phonemes;
    if (m == 12 || m == 13) o["realtime_full"] = p.realtime_full;
  } else {
    // Stored back into p, so the refText in the result envelope is the stripped text too.
    if (p.refText) p.refText = convert(*p.refText);
    putText(o, "refText", p.refText);
    if (m == 2) {
      if (p.accent != 1 && p.accent != 2) p.accent = 3;
      putText(o, "comparison", p.comparison);
      putText(o, "dict_type", p.dict_type);
      o["accent"] = p.accent;
    }
  }
  // Filled in after the optional fields were written above, so a default reaches this request only
  // through the branches below. English mode 0 without a dict_type sends "IPA88", while Chinese
  // omits the key.
  if (!p.dict_type) p.dict_type = "IPA88";
  if (!p.comparison) p.comparison = "";
  if (!p.dict_input) p.dict_input = "CMU";
  const json clause = p.clause_sign ? *p.clause_sign : json::array();
  if (isZh(lang)) {
    putText(o, "modelVersion", CommonParams::shareParams().modelVersionCN());
    if (m == 2) o["comparison"] = *p.comparison;
    if (m == 3) {
      o["enable_fluency_dict"] = p.enable_fluency_dict;
      o["phonemes"] = p.phonemes;
      o["clause_sign"] = clause;
    }
  } else if (lang == "en-US") {
    if (m == 0 || m == 1 || m == 2 || m == 3) {
      o["dict_type"] = *p.dict_type;
      o["accent"] = p.accent;
    }
    if (m == 0 || m == 3) o["dict_input"] = *p.dict_input;
    if (m == 2) o["comparison"] = *p.comparison;
    if (m == 3) o["clause_sign"] = clause;
    if (m == 3 || m == 11 || m == 13 || m == 14 || m == 17 || m == 18) o["phonemes"] = p.phonemes;
  }
  if (m == 2 || m == 3) o["realtime_full"] = p.realtime_full;
  o["rhythm"] = p.rhythm;
  putArray(o, "pronunciation", p.pronunciation);
  const json host = CommonParams::shareParams().paramsDic();
  // The common parameters apply only when their "mode" equals this take's mode name. They are
  // copied last and so replace keys of the same name set above.
  if (host.is_object() && host.value("mode", json()) == json(modeName(m))) {
    for (auto it = host.begin(); it != host.end(); ++it) o[it.key()] = it.value();
  }
  return o;
}

json OfflineEvaluate::buildResetRequest(SDKParams& p, const json& params, const std::string& oldId,
                                        const std::string& newId) const {
  // The corrected values are stored in p before the request is built, so the engine and the later
  // envelope show the same numbers. The caller holds mutex_, which covers the read of ratio_.
  p.pauseInterval = correctedPauseInterval(p.pauseInterval);
  p.maxPrefixSilence = correctedSilence(p.maxPrefixSilence);
  p.maxSuffixSilence = correctedSilence(p.maxSuffixSilence);
  p.maxPrefixSilenceMs = correctedSilenceMs(p.maxPrefixSilenceMs);
  p.maxSuffixSilenceMs = correctedSilenceMs(p.maxSuffixSilenceMs);
  return json{{"old_id", oldId},
              {"params", params},
              {"lang", p.langType.value_or("")},
              {"connti", p.connti},
              {"do_vad", false},
              {"looseness", p.looseness},
              {"ratio", ratio_},
              {"scale", p.scale},
              {"sample_rate", "16000"},
              {"format", "pcm"},
              {"new_id", newId},
              {"realtime", p.realtime},
              {"pauseInterval", p.pauseInterval},
              {"precision", sentPrecision(p.precision)},
              {"maxPrefixSilence", p.maxPrefixSilence},
              {"maxSuffixSilence", p.maxSuffixSilence},
              {"maxPrefixSilenceMs", p.maxPrefixSilenceMs},
              {"maxSuffixSilenceMs", p.maxSuffixSilenceMs}};
}

// Starts a take and returns its task id. "-1" means there were no parameters, the process is
// exiting, or the engine answered -20101; other engine errors still return the id after the
// listener and delegate are told.
std::string OfflineEvaluate::sendOfflineParameters(std::shared_ptr<SDKParams> params) {
  if (!params) return "-1";
  SDKParams& p = *params;
  // Accepts ratios from 0.8 to 1.5, both included; 0.5 or 2 becomes 1.0.
  if (p.ratio == 0 || p.ratio > 1.5 || p.ratio < 0.8) p.ratio = 1.0;
  const float single = static_cast<float>(p.ratio);
  // Rounding to three decimals removes the noise of the float step: 1.1 becomes about 1.10000002
  // as a float and is sent as 1.1.
  const double rounded = std::round(static_cast<double>(single) * 1000.0) / 1000.0;
  const json body = buildParams(p);
  std::string oldId;
  const std::string newId = CommonTool::uuid();
  json request;
  {
    // Parameters, ratio, request and held audio change under one lock, so another thread cannot
    // pair the new parameters with the old request.
    std::lock_guard<std::mutex> lock(mutex_);
    sdkParams_ = params;
    ratio_ = rounded;
    // Each take names the previous session of its language. If there is none yet, a fresh uuid
    // fills the field so that it is not empty.
    oldId = p.langType.value_or("") == "en-US" ? currentEnTaskId_ : currentZhTaskId_;
    if (oldId.empty()) oldId = CommonTool::uuid();
    request = buildResetRequest(p, body, oldId, newId);
    lastRequest_ = request;
    held_.clear();  // a new take starts with nothing held
  }
  Reply r = callEngine(pev_reset_session, request, kResetReply);
  if (r.refused) return "-1";
  std::string task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The current task moves on only when the engine's reply names a uuid; otherwise the earlier
    // id stays.
    if (r.body.contains("uuid") && r.body["uuid"].is_string()) {
      currentTaskId_ = r.body["uuid"].get<std::string>();
      (r.body.value("lang", std::string()) == "en-US" ? currentEnTaskId_ : currentZhTaskId_) = currentTaskId_;
    }
    task = currentTaskId_;
  }
  if (r.rc >= 0) return task;
  const std::string mode = modeName(p.mode);
  if (r.rc == -20101) {
    // Asks for a result right away, counting the time limit from now, and the caller gets "-1" in
    // place of a task id.
    offLineGetResult(platform().now(), false);
    return "-1";
  }
  if (r.rc == -11000 || r.rc == -11003) {
    const std::string kit = r.rc == -11000 ? "23223" : "23224";
    recordLog(mode, "error", std::nullopt, std::string("pev_reset_session"), &r, kit, kitMessage(kit));
    tellError(kit, kitMessage(kit), task);
    endTake(kitMessage(kit).value_or(""));
    return task;
  }
  recordLog(mode, "error", std::nullopt, std::string("pev_reset_session"), &r, engineCode(r.rc), engineMessage(r.body));
  tellError(engineCode(r.rc), engineMessage(r.body), task);
  endTake(engineMessage(r.body));
  return task;
}

// Returns the partial result as text when it differs from the last one returned, else nullopt. The
// task id is part of the text, so the same words in a new task count as a change.
std::optional<std::string> OfflineEvaluate::changedPartial(const json& result) {
  json partial = json::object();
  auto words = result.find("wordInfo");
  // Missing or wrongly typed fields become an empty array or string, so the host sees the same
  // shape each time.
  partial["wordInfo"] = words != result.end() && words->is_array() ? *words : json::array();
  auto hyp = result.find("hypothesis");
  partial["hypothesis"] = hyp != result.end() && hyp->is_string() ? *hyp : json("");
  std::lock_guard<std::mutex> lock(mutex_);
  partial["taskId"] = currentTaskId_;
  std::string text = partial.dump(2);
  if (text == tempStr_) return std::nullopt;
  tempStr_ = text;
  return text;
}

// Audio goes to the engine in whole milliseconds (32 bytes each): the
// engine reads every call's bytes as whole samples and counts its length in
// whole milliseconds, so a chunk of any other size would split a sample or
// shorten the take. The rest is held and joined to the next chunk (a host
// pushing chunks under 30 bytes lost them all before); the last chunk, and
// the result request, send whatever is held.
void OfflineEvaluate::handleOfflinePcmData(const Bytes& data, bool isLast) {
  Bytes chunk;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(held_.end(), data.begin(), data.end());
    // With 100 bytes held, 100 % 32 = 4, so 96 are sent and 4 stay. A next chunk of 60 makes 64,
    // which goes out whole.
    const size_t n = isLast ? held_.size() : held_.size() - held_.size() % kBytesPerMs;
    chunk.assign(held_.begin(), held_.begin() + static_cast<long>(n));
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(n));
  }
  if (!chunk.empty()) sendChunk(chunk);
}

void OfflineEvaluate::sendChunk(const Bytes& data) {
  json request;
  std::string mode, task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is false even for the last chunk; the end of the take is signalled by the result
    // request in offLineGetResult.
    request = {{"bool_last_packet", false},
               {"lang", langOf()},
               {"sample_rate", "16000"},
               {"wav_data_size", data.size()},
               {"uuid", currentTaskId_}};
    mode = modeName(sdkParams_ ? sdkParams_->mode : 2);
    task = currentTaskId_;
  }
  Reply r;
  {
    // Repeats the steps of callEngine because pev_set_data takes the audio as a further argument.
    // The bytes carry no terminator, so their length travels in wav_data_size.
    const EngineCall call;
    if (!call.allowed()) return;
    std::lock_guard<std::mutex> lock(engine_mutex_);
    reply_[0] = '\0';
    const std::string text = request.dump(2);
    const int rc = pev_set_data(reply_.data(), static_cast<int>(kReplyBytes), text.c_str(),
                                reinterpret_cast<const char*>(data.data()));
    r = readReply(rc, kReplyBytes);
  }
  if (r.rc == -11009) {
    tellWarning("23209", kitMessage("23209"), std::nullopt);
  } else if (r.rc == -11008) {
    tellWarning("23208", kitMessage("23208"), std::nullopt);
    endTake(kitMessage("23208").value_or(""));
  } else if (r.rc == -11003) {
    recordLog(mode, "warning", std::nullopt, std::string("pev_set_data"), &r, std::string("23202"),
              kitMessage("23202"));
    endTake(kitMessage("23202").value_or(""));
    tellWarning("23202", kitMessage("23202"), task);
  } else if (r.rc < 0) {
    recordLog(mode, "error", std::nullopt, std::string("pev_set_data"), &r, engineCode(r.rc), engineMessage(r.body));
    tellError(engineCode(r.rc), engineMessage(r.body), task);
    endTake(engineMessage(r.body));
  } else if (r.rc == 0 && r.body.contains("result")) {
    // A partial result is passed on only when it changed, which keeps repeated engine replies from
    // reaching the host.
    if (auto text = changedPartial(r.body["result"])) {
      if (auto listener = liveListener()) listener->onRealtimeResult(*text);
    }
  }
}

// Wraps the engine's result with the connection and request data of the take. sdkParams_ is
// dereferenced unchecked, so the caller must have made sure that it is set, as offLineGetResult
// does.
json OfflineEvaluate::envelope(const json& result, double timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  const SDKParams& p = *sdkParams_;
  const std::string lang = p.langType.value_or("");
  const CommonParams& cp = CommonParams::shareParams();
  const OptString model = lang == "en-US" ? cp.modelVersionEN() : isZh(lang) ? cp.modelVersionCN() : std::nullopt;
  json connection = {{"sdk", "iOS"},
                     {"version", kKitVersion},
                     {"online", false},
                     {"appId", p.appId ? json(*p.appId) : json()},
                     {"userId", p.userId.value_or("")},
                     {"core", coreVersion_},
                     {"deviceId", userIdfv_.empty() ? kPlaceholderDeviceId : userIdfv_},
                     {"gateway", ""},
                     {"modelVersion", model ? json(*model) : json()}};
  // Starts from the parameters sent with the last reset, including those merged from the common
  // parameters, so the host sees what the engine was given.
  json reqParams = lastRequest_.value("params", json::object());
  if (p.mode != 0 && !reqParams.contains("pronunciation")) reqParams["pronunciation"] = json::array();
  json request = {{"langType", lang},
                  {"format", "pcm"},
                  {"sampleRate", p.sampleRate},
                  {"looseness", p.looseness},
                  {"ratio", ratio_},
                  {"scale", p.scale},
                  {"responseTimeout", p.responseTimeout},
                  {"connectTimeout", p.connectTimeout},
                  {"params", reqParams},
                  {"audioUrl", false},
                  {"maxPrefixSilence", p.maxPrefixSilence},
                  {"maxSuffixSilence", p.maxSuffixSilence},
                  {"maxPrefixSilenceMs", p.maxPrefixSilenceMs},
                  {"maxSuffixSilenceMs", p.maxSuffixSilenceMs},
                  {"pauseInterval", p.pauseInterval},
                  {"connti", p.connti},
                  {"realtime", p.realtime},
                  {"precision", sentPrecision(p.precision)},
                  {"mini", p.mini},
                  {"clientData", p.clientData.value_or("")}};
  json params = {{"connection", connection}, {"request", request}};
  const int64_t m = p.mode;
  if (isZh(lang) || (lang == "en-US" && (m == 3 || m == 11 || m == 13 || m == 14 || m == 17 || m == 18))) {
    params["phonemes"] = p.phonemes;
  }
  json env = {{"params", params}, {"refText", p.refText ? json(*p.refText) : json()}};
  if (result.is_object()) {
    // The result's fields replace params and refText if they share a name. The task id, timestamp
    // and audioUrl are written afterwards, so the result cannot change those.
    for (auto it = result.begin(); it != result.end(); ++it) env[it.key()] = it.value();
  }
  env["taskId"] = currentTaskId_;
  env["timestamp"] = timestamp;
  env["audioUrl"] = "";
  return env;
}

// Ends a take: sends the held audio, requests the result and reports it, or an error, to the
// listener. startTime is in seconds on the platform clock and is the start of the time limit
// checked below.
void OfflineEvaluate::offLineGetResult(double startTime, bool last) {
  Bytes rest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the bytes out under the lock means they cannot be sent twice; the lock is released
    // first because sendChunk takes it itself.
    rest.swap(held_);
  }
  if (!rest.empty()) sendChunk(rest);
  json request;
  std::string mode, task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sdkParams_) return;
    request = {{"lang", langOf()}, {"sample_rate", "16000"}, {"uuid", currentTaskId_}, {"bool_last_packet", last}};
    mode = modeName(sdkParams_->mode);
    task = currentTaskId_;
  }
  Reply r = callForResult(request);
  if (r.refused) return;
  if (r.rc != 0) {
    // A non-zero code without readable JSON ends here without a log entry or notification.
    if (!r.valid) return;
    // Warnings whose take is still delivered: no speech, too short, and a
    // silence limit that the engine found after the last data call.
    static const std::map<int, std::string>& kDelivered =
        *new std::map<int, std::string>{{-11000, "23204"}, {-11007, "23203"}, {-11009, "23209"}, {-11008, "23208"}};
    // Codes in the table send a warning and go on to deliver the result. -20100 goes on without
    // one, and other codes end the take as errors.
    if (const auto w = kDelivered.find(r.rc); w != kDelivered.end()) {
      const std::string& kit = w->second;
      recordLog(mode, "warning", std::nullopt, std::string("pev_get_result"), &r, kit, kitMessage(kit));
      tellWarning(kit, kitMessage(kit), task);
    } else if (r.rc != -20100) {
      recordLog(mode, "error", std::nullopt, std::string("pev_get_result"), &r, engineCode(r.rc),
                engineMessage(r.body));
      tellError(engineCode(r.rc), engineMessage(r.body), task);
      return;
    }
  }
  const double now = platform().now();
  const json result = r.body.value("result", json::object());
  const json env = envelope(result, now);
  // The floor of one millisecond covers a start time equal to or later than now. A start of 99.25
  // and a now of 100.0 give 750 ms.
  const double elapsedMs = std::max(now - startTime, 0.001) * 1000.0;
  // A result past the limit for its mode is dropped: the host gets error 23212 instead of
  // onResult.
  if (elapsedMs > (mode == "sentence" ? kSentenceTimeMs : kWordTimeMs)) {
    recordLog(mode, "error", std::nullopt, std::nullopt, nullptr, std::string("23212"), kitMessage("23212"));
    tellError("23212", kitMessage("23212"), task);
    return;
  }
  // Collects the reference text of words typed "oov" whose fakePron is a non-zero number, joined
  // by "|", so two such words give "foo|bar". They go to the log as an entry of their own, before
  // the normal one.
  std::string oov;
  if (result.contains("wordInfo") && result["wordInfo"].is_array()) {
    for (const auto& w : result["wordInfo"]) {
      if (!w.is_object() || w.value("type", json()) != json("oov")) continue;
      const json fake = w.value("fakePron", json());
      if (!fake.is_number() || fake.get<double>() == 0) continue;
      if (!oov.empty()) oov += "|";
      oov += w.value("refText", std::string());
    }
  }
  if (!oov.empty()) recordLog(mode, "oov", oov, std::nullopt, nullptr, std::nullopt, std::nullopt);
  recordLog(mode, "normal", std::nullopt, std::nullopt, nullptr, std::nullopt, std::nullopt);
  if (auto listener = liveListener()) listener->onResult(PrecisionJSONSerialization::dataWithJSONObject(env, 2), false);
}

}  // namespace sprevian
