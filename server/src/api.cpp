// The nine exported functions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "call_gate.h"
#include "core/lang.h"
#include "core/version.h"
#include "engine.h"
#include "pev_api.h"
#include "request.h"
#include "session.h"
#include "tools/common/common.h"
#include "tools/common/json_bounds.h"
#include "tools/common/json_text.h"
#include "tools/common/log.h"
#include "tools/common/status.h"

#include <spdlog/details/registry.h>

namespace {

using nlohmann::json;
using Request = nlohmann::ordered_json;
using pev::RequestReader;

enum class SizeLine { kNone, kSetData, kGetResult };

void zero(char* out, int len) {
  if (out != nullptr && len > 0) std::memset(out, 0, static_cast<size_t>(len));
}

// Writes `text` when it is shorter than the buffer (the whole buffer is
// zero-filled first, so a zero byte always follows the text).
bool fits_and_write(const char* text, size_t size, char* out, int len) {
  if (out == nullptr || len <= 0 || size >= static_cast<size_t>(len)) return false;
  zero(out, len);
  std::memcpy(out, text, size);
  return true;
}

bool fits_and_write(const std::string& text, char* out, int len) {
  return fits_and_write(text.data(), text.size(), out, len);
}

// {"error_code":<code>,"message":"<message>"} in `text` (96 bytes), without
// allocating; returns its length.
size_t fixed_reply(char (&text)[96], int code, const char* message) {
  const int n = std::snprintf(text, sizeof(text), "{\"error_code\":%d,\"message\":\"%s\"}", code, message);
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(text) - 1);
}

// Members given as JSON text (a real-time partial result) are spliced in.
std::string dump(const json& reply) { return vorozeruduv::common::dump_with_texts(reply); }

// What a call tells the reply writer besides its reply.
struct CallNotes {
  bool renamed = false;  // pev_reset_session: the session has taken `new_id`
  std::string new_id;
  // pev_get_result: the session whose result the reply holds. The result is
  // consumed; when the reply does not fit, the session keeps it for the next
  // result call, and the short reply says how large a buffer it needs.
  std::shared_ptr<pev::Session> result_of;
};

// The short reply of a reply that did not fit: "size" (when known) is the
// buffer length the whole reply needs, its text and the zero after it.
std::string short_reply(const CallNotes& notes, size_t needed) {
  json small = {{"error_code", pev::kErrBufferTooSmall}, {"message", pev::msg::kBufferTooSmall}};
  if (notes.renamed) small["uuid"] = notes.new_id;
  if (needed > 0) small["size"] = needed;
  try {
    return dump(small);
  } catch (const json::exception&) {
    small.erase("uuid");
    return dump(small);
  }
}

// The buffer rule for every reply; returns the function's result.
int write_reply(json& reply, int code, char* out, int len, SizeLine line, CallNotes& notes) {
  reply["error_code"] = code;
  std::string text;
  try {
    text = dump(reply);
  } catch (const json::exception&) {
    code = pev::kErrBadInput;
    text = dump(json{{"error_code", code}, {"message", pev::msg::kReplyNotUtf8}});
  }
  if (fits_and_write(text, out, len)) return code;
  // The sizes of a data or result reply that did not fit are worth a line
  // in the log: the caller's buffer is too small for what the engine says.
  if (line == SizeLine::kSetData) {
    vorozeruduv::common::warn("set_audio_data input size =" + std::to_string(len) +
                              "\t result size=" + std::to_string(text.size()));
  } else if (line == SizeLine::kGetResult) {
    vorozeruduv::common::warn("result size =" + std::to_string(text.size()) +
                              "\t out_json size =" + std::to_string(len));
  }
  if (notes.result_of) {
    notes.result_of->keep_result(std::move(reply), code);
    // The short reply with the size it needs, else the plain one.
    if (fits_and_write(short_reply(notes, text.size() + 1), out, len)) return pev::kErrBufferTooSmall;
  }
  if (!fits_and_write(short_reply(notes, 0), out, len)) zero(out, len);
  return pev::kErrBufferTooSmall;
}

// A request refused while it was parsed (nested too deeply, or a NUL byte in
// a string), named by the nearest key around the refused part.
std::string refusal_message(const vorozeruduv::common::JsonRefused& e) {
  const bool deep = e.reason() == vorozeruduv::common::JsonRefused::Reason::kTooDeep;
  if (e.key().empty()) return deep ? pev::msg::kRequestTooDeep : pev::msg::kRequestHasNul;
  return deep ? pev::msg::keyword_too_deep(e.key()) : pev::msg::keyword_has_nul(e.key());
}

// Runs the work of one call; any exception becomes an error reply. Locks the
// work took are released by unwinding before the reply is written.
// Once the process has begun to end, a call answers at once that nothing
// is loaded, touching nothing but the caller's buffer.
int refuse_after_exit(char* out, int len) {
  char text[96];
  if (fits_and_write(text, fixed_reply(text, pev::kErrNotReady, pev::msg::kLanguageNotLoaded), out, len)) {
    return pev::kErrNotReady;
  }
  if (!fits_and_write(text, fixed_reply(text, pev::kErrBufferTooSmall, pev::msg::kBufferTooSmall), out, len)) {
    zero(out, len);
  }
  return pev::kErrBufferTooSmall;
}

void watch_exit();

// Counts a call in at the engine's gate for its whole length.
class GatePass {
 public:
  GatePass() : entered_(pev::call_gate().enter()) {
    if (entered_) watch_exit();
  }
  ~GatePass() {
    if (entered_) pev::call_gate().leave();
  }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  bool entered_;
};

template <class Work>
int run_call(char* out, int len, SizeLine line, Work&& work) {
  const GatePass pass;
  if (!pass) return refuse_after_exit(out, len);
  try {
    json reply = json::object();
    CallNotes notes;
    int code = 0;
    try {
      code = work(reply, notes);
    } catch (const json::parse_error&) {
      reply["message"] = pev::msg::kRequestNotJson;
      code = pev::kErrBadInput;
    } catch (const vorozeruduv::common::JsonRefused& e) {
      reply["message"] = refusal_message(e);
      code = pev::kErrBadInput;
    } catch (const json::exception&) {
      reply["message"] = pev::msg::kRequestUnreadable;
      code = pev::kErrBadInput;
    } catch (...) {
      reply["message"] = pev::msg::kInternalError;
      code = pev::kErrInternal;
    }
    return write_reply(reply, code, out, len, line, notes);
  } catch (...) {
    // Building or writing the reply itself failed (out of memory): a fixed
    // reply formatted on the stack, under the same buffer rule.
    char text[96];
    if (fits_and_write(text, fixed_reply(text, pev::kErrInternal, pev::msg::kInternalError), out, len)) {
      return pev::kErrInternal;
    }
    if (!fits_and_write(text, fixed_reply(text, pev::kErrBufferTooSmall, pev::msg::kBufferTooSmall), out, len)) {
      zero(out, len);
    }
    return pev::kErrBufferTooSmall;
  }
}

// Whether an open session other than `self` answers to the id, tag and rate.
bool id_held_by_other(const pev::Session& self, const std::string& id, const std::string& lang,
                      const std::string& rate) {
  std::lock_guard<std::mutex> lock(pev_mtx_session_list);
  for (const auto& s : g_pev_l_session) {
    if (s.get() != &self && s->matches(id, lang, rate)) return true;
  }
  return false;
}

std::shared_ptr<pev::Session> find_session(const std::string& id, const std::string& lang, const std::string& rate) {
  std::lock_guard<std::mutex> lock(pev_mtx_session_list);
  for (const auto& s : g_pev_l_session) {
    if (s->matches(id, lang, rate)) return s;
  }
  return nullptr;
}

// Finds a session for a data or result call and draws the call's ticket in
// the same step (see Session::Turn).
std::shared_ptr<pev::Session> claim_session(const std::string& id, const std::string& lang, const std::string& rate,
                                            uint64_t& ticket) {
  std::lock_guard<std::mutex> lock(pev_mtx_session_list);
  for (const auto& s : g_pev_l_session) {
    if (s->claim(id, lang, rate, ticket)) return s;
  }
  return nullptr;
}

int not_found(json& reply, const std::string& id, const char* what) {
  std::string text =
      "[ERROR] try to use uuid " + id + " session " + what + " but not found\nnow all of session id is : ";
  {
    std::lock_guard<std::mutex> lock(pev_mtx_session_list);
    for (const auto& s : g_pev_l_session) {
      text += "\nid : " + s->uuid() + ", lang : " + s->lang() + ", sample : " + s->sample_rate();
    }
  }
  vorozeruduv::common::error(text);
  reply["message"] = pev::msg::kSessionNotFound;
  return pev::kErrBadInput;
}

// Waits until no call holds the session any more, then destroys it.
void destroy_unlinked(std::shared_ptr<pev::Session>& s) {
  while (s.use_count() > 1) std::this_thread::yield();
  s.reset();
}

// Unlinks and destroys every session of a tag (every session for null).
void destroy_sessions(const std::string* tag) {
  std::vector<std::shared_ptr<pev::Session>> doomed;
  {
    std::lock_guard<std::mutex> lock(pev_mtx_session_list);
    for (auto it = g_pev_l_session.begin(); it != g_pev_l_session.end();) {
      if (tag == nullptr || (*it)->lang() == *tag) {
        doomed.push_back(std::move(*it));
        it = g_pev_l_session.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : doomed) destroy_unlinked(s);
}

// Ends the takes of every session of a tag (every session for null), so that
// a pass or result call running on one of them stops at its next poll and
// the release waiting for the engine lock gets it soon.
void abandon_sessions(const std::string* tag) {
  std::lock_guard<std::mutex> lock(pev_mtx_session_list);
  for (const auto& s : g_pev_l_session) {
    if (tag == nullptr || s->lang() == *tag) s->abandon();
  }
}

// Reads the echoed top-level keys of a session call: presence of every key
// first, in order, then the values.
// A session call's reply starts with the echoed keys empty and success; the
// call fills them in as it reads the request.
void seed_session_reply(json& reply) {
  reply["lang"] = "";
  reply["sample_rate"] = "";
  reply["uuid"] = "";
  reply["message"] = pev::msg::kSuccess;
}

bool read_keys(const Request& request, json& reply, std::initializer_list<const char*> keys, std::string* values) {
  RequestReader r(request, reply);
  for (const char* k : keys) {
    if (!r.require(k)) return false;
  }
  size_t i = 0;
  for (const char* k : keys) {
    if (!r.get_string(k, values[i++])) return false;
  }
  i = 0;
  for (const char* k : keys) reply[k] = values[i++];
  return true;
}

// Takes languages out of the loaded maps (one tag, or every tag for null):
// no session of theirs is built from here on. The caller lets the returned
// references go once their sessions are ended.
std::vector<std::shared_ptr<const pev::Language>> unpublish(const std::string* tag) {
  std::vector<std::shared_ptr<const pev::Language>> taken;
  std::lock_guard<std::mutex> lock(pev_mtx_init_max);
  for (auto it = pev::g_pev_m_language.begin(); it != pev::g_pev_m_language.end();) {
    if (tag == nullptr || it->first == *tag) {
      taken.push_back(std::move(it->second));
      it = pev::g_pev_m_language.erase(it);
    } else {
      ++it;
    }
  }
  if (tag == nullptr) {
    g_pev_m_max.clear();
  } else {
    g_pev_m_max.erase(*tag);
  }
  return taken;
}

// Ends the sessions of one tag (every tag for null) and lets the registries
// go of its objects; the caller holds pev_mtx_load. A session still being
// built is waited for (it holds the build lock). The objects go with their
// last holder: a call or pass still running on a session unlinked earlier
// (a session release on another thread) keeps what it reads until it ends.
void release_languages(const std::string* tag) {
  std::vector<std::shared_ptr<const pev::Language>> published = unpublish(tag);
  { std::lock_guard<std::mutex> built(pev_mtx_init_session); }
  abandon_sessions(tag);
  destroy_sessions(tag);
  if (tag != nullptr) {
    pev::language_step(*tag, "release");
    published.clear();
    pev::releaseModel(*tag);
  } else {
    published.clear();
    pev::releaseModel();
  }
}

// Releases every session and language; the caller holds pev_mtx_load.
void release_everything() { release_languages(nullptr); }

// The longest the exit handler waits for calls still inside the engine; a
// call that outlasts it leaves the engine as it is (nothing is freed).
constexpr std::chrono::milliseconds kExitWait{30000};

// Ending the process releases the engine before static objects go: the gate
// closes (every later call answers at once), every take is abandoned, so
// that calls and passes still running on other threads (a result call
// awaited elsewhere, a pass on the worker pool, a load between two steps)
// end at their next poll; once no call is inside, the worker pool is joined
// and the models are freed. Everything the engine's calls reach is either
// never destroyed or made before this handler was registered, so it goes
// after the handler has run.
void end_engine_at_exit() {
  static std::atomic<bool> ended{false};
  if (ended.exchange(true)) return;
  pev::call_gate().close();
  const bool empty = pev::call_gate().wait_empty(kExitWait, [] { abandon_sessions(nullptr); });
  if (!empty) return;
  std::lock_guard<std::mutex> load(pev_mtx_load);
  release_everything();
}

// Makes what the handler and the calls reach at exit, then registers the
// handler; objects made earlier are destroyed after it has run.
void register_exit_handler() {
  spdlog::details::registry::instance();
  vorozeruduv::common::get_logger();
  pev::registry_lock();
  std::atexit(end_engine_at_exit);
}

// Registered when the library is loaded, and again at the first call (the
// later registration runs first at exit, before anything made by then is
// destroyed).
void watch_exit() {
  static std::once_flag registered;
  std::call_once(registered, register_exit_handler);
}

[[maybe_unused]] const bool g_exit_watched = (register_exit_handler(), true);

}  // namespace

namespace pev {
CallGate& call_gate() {
  static CallGate& gate = *new CallGate();
  return gate;
}
}  // namespace pev

extern "C" {

int pev_get_version(char* out, int len, const char*) {
  return run_call(out, len, SizeLine::kNone, [](json& reply, CallNotes&) {
    reply["version"] = pev::version_text();
    reply["date"] = pev::build_stamp();
    reply["message"] = pev::msg::kVersionSuccess;
    return 0;
  });
}

int pev_init_model(char* out, int len, const char* request_text) {
  return run_call(out, len, SizeLine::kNone, [request_text](json& reply, CallNotes&) {
    reply["lang"] = "";
    reply["sample_rate"] = "";
    reply["message"] = pev::msg::kSuccess;
    const Request request = vorozeruduv::common::cgostr_to_json(request_text);
    std::string v[2];
    if (!read_keys(request, reply, {"lang", "sample_rate"}, v)) return pev::kErrBadInput;
    const std::string& tag = v[0];
    RequestReader r(request, reply);
    std::string config_path;
    if (!r.require_string("config_path", config_path)) return pev::kErrBadInput;

    std::lock_guard<std::mutex> load(pev_mtx_load);
    // The process has begun to end: the load stops between two steps.
    auto ending = [&reply] {
      if (!pev::call_gate().closed()) return false;
      reply["message"] = pev::msg::kLanguageNotLoaded;
      return true;
    };
    if (ending()) return pev::kErrNotReady;
    if (pev::initOption(config_path, tag) != 0) {
      reply["config_path"] = config_path;
      reply["message"] = pev::msg::kConfigMissing;
      return pev::kErrFileMissing;
    }
    pev::initLog(tag);
    if (ending()) return pev::kErrNotReady;
    int rc = pev::initModel(reply, request, pev::kMaxPoolWorkers);
    if (rc != 0) return rc;
    pev::language_step(tag, "load");
    if (ending()) return pev::kErrNotReady;
    std::string pre_failure;
    rc = pev::initPre(tag, &pre_failure);
    if (rc != 0) {
      // The reason names the file that could not be loaded.
      reply["message"] = pre_failure.empty() ? std::string(pev::msg::kPreprocessorInitError)
                                             : std::string(pev::msg::kPreprocessorInitError) + " " + pre_failure;
      return rc;
    }
    rc = pev::initDict(reply, tag);
    if (rc != 0) {
      if (reply.value("error_code", 0) != rc) reply["message"] = pev::msg::kWordUnitFileError;
      return rc;
    }
    if (ending()) return pev::kErrNotReady;
    std::string message;
    rc = pev::initFbank(tag, &message);
    if (rc == 0) rc = pev::initEncoder(tag, &message);
    if (rc == 0) rc = pev::initDetection(tag, &message);
    if (rc == 0) {
      rc = pev::initDecoder(tag, &message);
      // No decoder start/end unit (or English without word units): the
      // language loads without a decoder.
      if (rc == pev::kErrNotReady) rc = 0;
    }
    if (rc != 0) {
      reply["message"] = message;
      return rc;
    }
    rc = pev::initCTC(tag);
    if (rc != 0) return rc;
    rc = pev::initPost(reply, tag);
    if (rc != 0) return rc;
    if (ending()) return pev::kErrNotReady;
    // The language in one piece, from here on what its sessions hold.
    std::shared_ptr<const pev::Language> language = pev::collect_language(tag);
    {
      std::lock_guard<std::mutex> lock(pev_mtx_init_max);
      g_pev_m_max.emplace(tag, 1);
      pev::g_pev_m_language[tag] = std::move(language);
    }
    reply["message"] = pev::msg::kSuccess;
    return 0;
  });
}

int pev_init_session(char* out, int len, const char* request_text) {
  return run_call(out, len, SizeLine::kNone, [request_text](json& reply, CallNotes&) {
    seed_session_reply(reply);
    const Request request = vorozeruduv::common::cgostr_to_json(request_text);
    std::string v[3];
    if (!read_keys(request, reply, {"lang", "sample_rate", "uuid"}, v)) return pev::kErrBadInput;
    if (v[2].size() > pev::Session::kMaxIdBytes) {
      reply["uuid"] = "";
      reply["message"] = pev::msg::keyword_out_of_range("uuid");
      return pev::kErrBadInput;
    }
    // The language is taken while this call holds the build lock: a release
    // that removed it waits for the session being built and then ends it.
    std::lock_guard<std::mutex> build(pev_mtx_init_session);
    std::shared_ptr<const pev::Language> language;
    std::shared_ptr<multi_thread::ThreadPool> pool;
    {
      std::lock_guard<std::mutex> lock(pev_mtx_init_max);
      auto it = pev::g_pev_m_language.find(v[0]);
      if (g_pev_m_max.count(v[0]) == 0 || it == pev::g_pev_m_language.end()) {
        reply["message"] = pev::msg::kLanguageNotLoaded;
        return pev::kErrNotReady;
      }
      language = it->second;
      pool = pev::g_thread_pool;
    }
    auto session = std::make_shared<pev::Session>(std::move(language), std::move(pool), v[1], v[2]);
    std::lock_guard<std::mutex> lock(pev_mtx_session_list);
    g_pev_l_session.push_back(std::move(session));
    return 0;
  });
}

int pev_reset_session(char* out, int len, const char* request_text) {
  return run_call(out, len, SizeLine::kNone, [request_text](json& reply, CallNotes& notes) {
    const Request request = vorozeruduv::common::cgostr_to_json(request_text);
    RequestReader r(request, reply);
    std::string old_id;
    if (!r.require_string("old_id", old_id)) return pev::kErrBadInput;
    reply["uuid"] = old_id;
    reply["lang"] = "";
    reply["sample_rate"] = "";
    reply["message"] = pev::msg::kSuccess;
    if (!r.require("lang") || !r.require("sample_rate") || !r.require("scale")) return pev::kErrBadInput;
    int scale = 0, looseness = 0;
    if (!r.get_int("scale", scale)) return pev::kErrBadInput;
    if (scale < 1 || scale > 100) {
      r.fail(pev::msg::keyword_out_of_range("scale"));
      return pev::kErrBadInput;
    }
    if (!r.require("looseness") || !r.get_int("looseness", looseness)) return pev::kErrBadInput;
    if (looseness < 0 || looseness > 9) {
      r.fail(pev::msg::keyword_out_of_range("looseness"));
      return pev::kErrBadInput;
    }
    std::string lang, rate;
    if (!r.get_string("lang", lang) || !r.get_string("sample_rate", rate)) return pev::kErrBadInput;
    reply["lang"] = lang;
    reply["sample_rate"] = rate;
    if (!r.require("params")) return pev::kErrBadInput;
    const Request& params = request["params"];
    RequestReader p(params, reply);
    std::string mode;
    if (!p.require_string("mode", mode)) return pev::kErrBadInput;
    reply["mode"] = mode;
    if (!pev::check_type(mode)) {
      reply["message"] = pev::msg::kModeNotSupported;
      return pev::kErrNotSupported;
    }
    const std::string norm = pev::util::Lang::normalize(lang);
    const bool needs_text =
        std::find(pev::basic_types().begin(), pev::basic_types().end(), mode) != pev::basic_types().end() ||
        (norm == pev::kZhTag && (mode == "poem" || mode == "recite")) ||
        (pev::util::Lang::is_en(lang) && mode == "recite");
    if (needs_text) {
      if (!p.require("refText")) return pev::kErrBadInput;
    } else if (mode != "freedom") {
      if (!p.require("answer")) return pev::kErrBadInput;
      if (mode == "extchoice" && (!p.require("keyword") || !p.require("distractor"))) return pev::kErrBadInput;
    }

    std::unique_lock<std::mutex> reset_lock(pev_mtx_reset);
    std::shared_ptr<pev::Session> session = find_session(old_id, lang, rate);
    if (!session) {
      reset_lock.unlock();
      return not_found(reply, old_id, "reset");
    }
    // An id names one session: a reset to an id another open session of the
    // same language and rate answers to is refused, and nothing changes.
    // Resets rename under the reset lock, so two cannot both take one id.
    auto new_id = request.find("new_id");
    if (new_id != request.end() && new_id->is_string() &&
        id_held_by_other(*session, new_id->get<std::string>(), lang, rate)) {
      reset_lock.unlock();
      reply["message"] = pev::msg::kSessionIdInUse;
      return pev::kErrBadInput;
    }
    // Once the session has taken the request's new id, even an
    // insufficient-buffer reply names it (also when the reset then fails or
    // throws, and when the new id equals the old one).
    auto note_rename = [&request, &reply, &notes] {
      auto it = request.find("new_id");
      auto got = reply.find("uuid");
      if (it != request.end() && it->is_string() && got != reply.end() && *got == it->get<std::string>()) {
        notes.renamed = true;
        notes.new_id = it->get<std::string>();
      }
    };
    int rc = 0;
    try {
      rc = session->reset(reply, request, reset_lock);
    } catch (...) {
      note_rename();
      throw;
    }
    note_rename();
    return rc;
  });
}

int pev_set_data(char* out, int len, const char* request_text, const char* data) {
  return run_call(out, len, SizeLine::kSetData, [request_text, data](json& reply, CallNotes&) {
    seed_session_reply(reply);
    const Request request = vorozeruduv::common::cgostr_to_json(request_text);
    RequestReader r(request, reply);
    bool last = false;
    if (!r.require("bool_last_packet") || !r.get_bool("bool_last_packet", last)) return pev::kErrBadInput;
    reply["last_packet"] = last;
    std::string v[3];
    if (!read_keys(request, reply, {"lang", "uuid", "sample_rate"}, v)) return pev::kErrBadInput;
    uint64_t ticket = 0;
    std::shared_ptr<pev::Session> session = claim_session(v[1], v[0], v[2], ticket);
    if (!session) return not_found(reply, v[1], "set data");
    return session->set_audio_data(ticket, reply, request, data);
  });
}

int pev_get_result(char* out, int len, const char* request_text) {
  return run_call(out, len, SizeLine::kGetResult, [request_text, out, len](json& reply, CallNotes& notes) {
    seed_session_reply(reply);
    const Request request = vorozeruduv::common::cgostr_to_json(request_text);
    std::string v[3];
    if (!read_keys(request, reply, {"lang", "uuid", "sample_rate"}, v)) return pev::kErrBadInput;
    uint64_t ticket = 0;
    std::shared_ptr<pev::Session> session = claim_session(v[1], v[0], v[2], ticket);
    if (!session) return not_found(reply, v[1], "get result");
    notes.result_of = session;
    return session->get_result(ticket, reply, request, out, len);
  });
}

int pev_release_session(char* out, int len, const char* request_text) {
  return run_call(out, len, SizeLine::kNone, [request_text](json& reply, CallNotes&) {
    seed_session_reply(reply);
    const Request request = vorozeruduv::common::cgostr_to_json(request_text);
    std::string v[3];
    if (!read_keys(request, reply, {"lang", "uuid", "sample_rate"}, v)) return pev::kErrBadInput;
    std::lock_guard<std::mutex> release(pev_mtx_release);
    std::shared_ptr<pev::Session> session;
    {
      std::lock_guard<std::mutex> lock(pev_mtx_session_list);
      for (auto it = g_pev_l_session.begin(); it != g_pev_l_session.end(); ++it) {
        if ((*it)->matches(v[1], v[0], v[2])) {
          session = std::move(*it);
          g_pev_l_session.erase(it);
          break;
        }
      }
    }
    if (!session) return not_found(reply, v[1], "release session");
    session->abandon();
    destroy_unlinked(session);
    return 0;
  });
}

int pev_release_model(char* out, int len, const char* request_text) {
  return run_call(out, len, SizeLine::kNone, [request_text](json& reply, CallNotes&) {
    reply["lang"] = "";
    reply["uuid"] = "";
    const Request request = vorozeruduv::common::cgostr_to_json(request_text);
    std::string tag;
    if (!read_keys(request, reply, {"lang"}, &tag)) return pev::kErrBadInput;
    std::lock_guard<std::mutex> load(pev_mtx_load);
    // Sessions of other languages are not touched.
    release_languages(&tag);
    reply["message"] = pev::msg::kSuccess;
    return 0;
  });
}

int pev_release_all(void) {
  const GatePass pass;
  if (!pass) return pev::kErrNotReady;
  try {
    std::lock_guard<std::mutex> load(pev_mtx_load);
    release_everything();
    // The pages the allocator kept go back to the system: after this a
    // process holds about what it held before its first load. Only here: a
    // trim walks every arena while other languages' sessions allocate, and
    // a language's freed pages serve its next load.
    pev::return_freed_memory();
    return 0;
  } catch (...) {
    return pev::kErrInternal;
  }
}

}  // extern "C"
