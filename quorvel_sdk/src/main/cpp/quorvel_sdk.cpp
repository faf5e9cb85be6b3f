/*
 * Joins the script methods to the engine. A method that talks to a session reads its arguments,
 * builds a JSON request, sends it through call_engine and returns the reply as text, all inside
 * guarded so that a C++ exception becomes a script error. Init attaches one EnvSessions to each
 * environment, and sessions_of fetches it again for the methods that need it. Ids cross a border
 * on the way: engine_id adds the environment's prefix to a script's id before a call, and
 * reply_naming puts the script's id back into the reply.
 */
#include "quorvel_sdk.h"

#include <cstring>
#include <exception>
#include <functional>

#include "args.h"
#include "exit.h"
#include "hilog/log.h"
#include "pev_api.h"
#include "requests.h"
#include "sessions.h"

// The first environment's EnvSessions works on this map through a pointer and clears it when that
// environment goes.
std::map<std::string, std::string> sessionIdMap;

namespace quorvel {
namespace {

constexpr size_t kSmallReply = 15000;    // version, start-up, session and reset replies
constexpr size_t kLargeReply = 1000000;  // data and result replies
// Largest result reply the module asks for again when the engine's reply
// says its buffer was too small.
constexpr size_t kLargestResult = size_t{64} << 20;
constexpr unsigned int kLogDomain = 0x3200;
constexpr char kLogTag[] = "PEV";

using Args = std::vector<ArgValue>;

// The sessions of the environment a method runs in (set up by Init); null
// after throwing a script error.
EnvSessions* sessions_of(napi_env env, const char* method) {
  void* data = nullptr;
  if (!check_napi(env, napi_get_instance_data(env, &data), method, "napi_get_instance_data")) return nullptr;
  if (data == nullptr) {
    napi_throw_error(env, nullptr, (std::string(method) + ": the module was not set up in this environment").c_str());
    return nullptr;
  }
  return static_cast<EnvSessions*>(data);
}

// Node-API calls this when the environment is torn down. The destructor does more than free
// memory: it asks the engine to release the sessions this environment made.
void close_sessions(napi_env /*env*/, void* data, void* /*hint*/) { delete static_cast<EnvSessions*>(data); }

// Calls one engine function into a zeroed buffer of `size` bytes; the reply
// text is what the engine wrote up to the first NUL. Once the process has
// begun to exit, answers at once without calling the engine.
int call_engine(size_t size, std::string& reply, const std::function<int(char*, int)>& fn) {
  // Lives until the function returns, so the copying of the reply counts as part of the call for
  // which the exit waits.
  const EngineCall call;
  if (!call.allowed()) return refused_at_exit(reply);
  std::vector<char> out(size, '\0');
  // The cast to int loses nothing: the largest size a caller passes is kLargestResult, 64 << 20 =
  // 67108864 bytes.
  const int rc = fn(out.data(), static_cast<int>(size));
  // The length is bounded by the buffer, so a reply that fills it without a NUL is not read past
  // its end.
  reply.assign(out.data(), strnlen(out.data(), size));
  return rc;
}

napi_value make_string(napi_env env, const std::string& text, const char* method) {
  napi_value value = nullptr;
  if (!check_napi(env, napi_create_string_utf8(env, text.data(), text.size(), &value), method,
                  "napi_create_string_utf8")) {
    return nullptr;
  }
  return value;
}

// Runs a method body; a C++ exception becomes a script error, never crossing
// into the script engine.
napi_value guarded(napi_env env, const char* method, const std::function<napi_value()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, (std::string(method) + ": " + e.what()).c_str());
  } catch (...) {
    napi_throw_error(env, nullptr, (std::string(method) + ": internal error").c_str());
  }
  // Reached only after one of the throws above; the script then sees the exception and not this
  // null.
  return nullptr;
}

napi_value Add(napi_env env, napi_callback_info info) {
  return guarded(env, "add", [&]() -> napi_value {
    Args a;
    if (!read_args(env, info, "add", {{"a", ArgKind::kNumber}, {"b", ArgKind::kNumber}}, a)) return nullptr;
    napi_value sum = nullptr;
    if (!check_napi(env, napi_create_double(env, a[0].number + a[1].number, &sum), "add", "napi_create_double")) {
      return nullptr;
    }
    return sum;
  });
}

napi_value GetVersion(napi_env env, napi_callback_info /*info*/) {
  return guarded(env, "get_version", [&]() -> napi_value {
    std::string reply;
    // The code is not looked at: the script gets whatever text came back, also when the call was
    // refused because the process is exiting.
    call_engine(kSmallReply, reply, [](char* out, int len) { return pev_get_version(out, len, ""); });
    napi_value value = nullptr;
    if (napi_create_string_utf8(env, reply.data(), reply.size(), &value) != napi_ok) {
      napi_throw_error(env, nullptr, "Failed to create result string");
      return nullptr;
    }
    return value;
  });
}

// The format must hold exactly two string conversions, the request's first and the reply's second,
// since the compiler cannot check a format passed as a variable.
void log_failure(const char* format, const std::string& request, const std::string& reply) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  OH_LOG_Print(LOG_APP, LOG_ERROR, kLogDomain, kLogTag, format, request.c_str(), reply.c_str());
#pragma GCC diagnostic pop
}

napi_value InitModel(napi_env env, napi_callback_info info) {
  return guarded(env, "initModel", [&]() -> napi_value {
    Args a;
    if (!read_args(env, info, "initModel",
                   {{"configPath", ArgKind::kString}, {"lang", ArgKind::kString}, {"sampleRate", ArgKind::kInteger}},
                   a)) {
      return nullptr;
    }
    const std::string& lang = a[1].text;
    EnvSessions* sessions = sessions_of(env, "initModel");
    if (sessions == nullptr) return nullptr;
    // No other start-up or reset of the language until its session is registered under "".
    const EnvSessions::Step step(lang);
    const std::string init = init_model_request(a[0].text, lang, a[2].integer);
    std::string reply;
    // Only a load that returns 0 goes on to the session. Otherwise the script gets the load's
    // reply, and what this environment has recorded for the language stays as it was.
    if (call_engine(kSmallReply, reply, [&](char* out, int len) { return pev_init_model(out, len, init.c_str()); }) !=
        0) {
      log_failure(" initModelInputJson:%{public}s \n initModelInputJson:%{public}s.", init, reply);
      return make_string(env, reply, "initModel");
    }
    const std::string session = init_session_request(lang, a[2].integer);
    // Writes into the same reply string, so after a successful load the script sees the session's
    // answer and not the load's.
    const int rc = call_engine(kSmallReply, reply,
                               [&](char* out, int len) { return pev_init_session(out, len, session.c_str()); });
    // Told of a failure too: the language's id becomes empty and its record is dropped, so that a
    // session the engine did not make is not released later.
    sessions->registered(lang, std::to_string(a[2].integer), rc == 0);
    if (rc != 0) log_failure(" initModelInputJson:%{public}s \n initModelInputJson:%{public}s", session, reply);
    return make_string(env, reply, "initModel");
  });
}

// An entry's place here is the index by which reset_settings reads it. The two unread entries hold
// places 1 and 7 so that later arguments keep theirs: "lang" is 2 and "ratio" is 8. The list is
// built once and shared by all threads, as it never changes.
const std::vector<ArgSpec>& reset_specs() {
  static const std::vector<ArgSpec> specs = {
      {"newId", ArgKind::kString},
      {"unused", ArgKind::kUnread},
      {"lang", ArgKind::kString},
      {"looseness", ArgKind::kInteger},
      {"scale", ArgKind::kInteger},
      {"sampleRate", ArgKind::kInteger},
      {"format", ArgKind::kString},
      {"unused", ArgKind::kUnread},
      {"ratio", ArgKind::kNumber},
      {"params", ArgKind::kJsonObject},
      {"realtime", ArgKind::kBoolean},
      {"maxPrefixSilence", ArgKind::kInteger},
      {"maxSuffixSilence", ArgKind::kInteger},
      {"connti", ArgKind::kInteger},
      {"maxPrefixSilenceMs", ArgKind::kInteger},
      {"maxSuffixSilenceMs", ArgKind::kInteger},
      {"precision", ArgKind::kString},
      {"pauseInterval", ArgKind::kInteger},
  };
  return specs;
}

// The indexes follow reset_specs and skip its unread places 1 and 7. An entry added or moved there
// must be matched here, because both sides agree by position alone.
ResetSettings reset_settings(const Args& a) {
  ResetSettings s;
  s.new_id = a[0].text;
  s.lang = a[2].text;
  s.looseness = a[3].integer;
  s.scale = a[4].integer;
  s.sample_rate = a[5].integer;
  s.format = a[6].text;
  s.ratio = a[8].number;
  s.params = a[9].object;
  s.realtime = a[10].flag;
  s.max_prefix_silence = a[11].integer;
  s.max_suffix_silence = a[12].integer;
  s.connti = a[13].integer;
  s.max_prefix_silence_ms = a[14].integer;
  s.max_suffix_silence_ms = a[15].integer;
  s.precision = a[16].text;
  s.pause_interval = a[17].integer;
  return s;
}

napi_value ResetSession(napi_env env, napi_callback_info info) {
  return guarded(env, "resetSession", [&]() -> napi_value {
    Args a;
    if (!read_args(env, info, "resetSession", reset_specs(), a)) return nullptr;
    const ResetSettings settings = reset_settings(a);
    EnvSessions* sessions = sessions_of(env, "resetSession");
    if (sessions == nullptr) return nullptr;
    // Taken before the old id is read and held until the new one is stored. Without it, another
    // start-up or reset of the language, or a release of everything, could come between and leave
    // a stale id.
    const EnvSessions::Step step(settings.lang);
    // May itself call the engine, to make this environment's own session when another environment
    // loaded the language.
    const std::string current = sessions->old_id_for_reset(settings.lang, std::to_string(settings.sample_rate));
    ResetSettings engine_settings = settings;
    // Only the engine's copy of the settings carries the prefix: in the environment with serial 1,
    // "en" and "a" become "env1:en:a".
    engine_settings.new_id = sessions->engine_id(settings.lang, settings.new_id);
    const std::string request = reset_request(engine_settings, current);
    std::string reply;
    call_engine(kSmallReply, reply, [&](char* out, int len) { return pev_reset_session(out, len, request.c_str()); });
    // The reply's "uuid" decides which id is kept, not the return code. If the engine confirms
    // "env1:en:a", that becomes the old id of the next reset; a reply without a readable id leaves
    // the current one.
    const std::string held = session_id_after_reset(reply, current);
    sessions->store(settings.lang, held);
    // The prefix is cut off again, so the script reads "a". A held id without this environment's
    // prefix, such as the empty one from initModel, is shown as "".
    return make_string(env, reply_naming(reply, held, sessions->script_id(settings.lang, held)), "resetSession");
  });
}

// Takes no Step, so the language's lock does not make data calls wait for each other or for a
// reset.
napi_value SetData(napi_env env, napi_callback_info info) {
  return guarded(env, "setData", [&]() -> napi_value {
    Args a;
    if (!read_args(env, info, "setData",
                   {{"lang", ArgKind::kString},
                    {"sampleRate", ArgKind::kInteger},
                    {"audio", ArgKind::kArrayBuffer},
                    {"sessionId", ArgKind::kString}},
                   a)) {
      return nullptr;
    }
    EnvSessions* sessions = sessions_of(env, "setData");
    if (sessions == nullptr) return nullptr;
    const std::vector<char>& audio = a[2].bytes;
    const std::string id = sessions->engine_id(a[0].text, a[3].text);
    // The byte count travels in the request because pev_set_data is handed the audio pointer
    // without a length.
    const std::string request = set_data_request(a[0].text, a[1].integer, id, audio.size());
    std::string reply;
    call_engine(kLargeReply, reply, [&](char* out, int len) {
      // Empty audio goes as null with a count of 0, since data() of an empty vector need not be a
      // usable pointer.
      return pev_set_data(out, len, request.c_str(), audio.empty() ? nullptr : audio.data());
    });
    return make_string(env, reply_naming(reply, id, a[3].text), "setData");
  });
}

napi_value GetResult(napi_env env, napi_callback_info info) {
  return guarded(env, "getResult", [&]() -> napi_value {
    Args a;
    if (!read_args(env, info, "getResult",
                   {{"lang", ArgKind::kString}, {"sampleRate", ArgKind::kInteger}, {"sessionId", ArgKind::kString}},
                   a)) {
      return nullptr;
    }
    EnvSessions* sessions = sessions_of(env, "getResult");
    if (sessions == nullptr) return nullptr;
    const std::string id = sessions->engine_id(a[0].text, a[2].text);
    const std::string request = get_result_request(a[0].text, a[1].integer, id);
    std::string reply;
    // Kept as a named function so that the retries below send the very same request and differ
    // only in the buffer.
    auto result = [&](char* out, int len) { return pev_get_result(out, len, request.c_str()); };
    int rc = call_engine(kLargeReply, reply, result);
    // A result larger than the buffer stays with the engine's session; its
    // short reply names the buffer it needs (asked once more should the
    // engine still find it too small).
    size_t had = kLargeReply;
    // At most three calls in all. A reply asking for 2500000 bytes gets a buffer of that size; if
    // the engine then names 2500000 again, that is no longer larger than what it had, and the loop
    // ends.
    for (int again = 0; again < 2; ++again) {
      const size_t need = needed_reply_size(rc, reply, had, kLargestResult);
      if (need == 0) break;
      had = need;
      rc = call_engine(had, reply, result);
    }
    // When no larger buffer was tried, or the last was still too small, this is the engine's short
    // reply and not a result.
    return make_string(env, reply_naming(reply, id, a[2].text), "getResult");
  });
}

napi_value ReleaseModelAll(napi_env env, napi_callback_info /*info*/) {
  return guarded(env, "releaseModelAll", [&]() -> napi_value {
    // Acts on every environment, so no sessions are fetched here. It waits for start-ups and
    // resets under way on other threads, because each holds a share of the lock that release_all
    // takes whole.
    EnvSessions::release_all();
    napi_value undefined = nullptr;
    if (!check_napi(env, napi_get_undefined(env, &undefined), "releaseModelAll", "napi_get_undefined")) return nullptr;
    return undefined;
  });
}

napi_value Init(napi_env env, napi_value exports) {
  // The environment's own sessions, released when it goes (the module may be
  // set up twice in one environment: the first set-up's sessions stay).
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) data = nullptr;
  if (data == nullptr) {
    auto* sessions = new EnvSessions();
    // From here on Node-API owns the sessions and ends them through close_sessions. If attaching
    // fails, that callback will not run, so they are deleted here.
    if (napi_set_instance_data(env, sessions, close_sessions, nullptr) != napi_ok) {
      delete sessions;
      napi_throw_error(env, nullptr, "quorvel_sdk: napi_set_instance_data failed");
      return nullptr;
    }
    watch_process_exit(env);
  }
  // Each row gives the script's name and the function behind it. With napi_default the properties
  // are read-only and do not show up when a script enumerates the exports.
  const napi_property_descriptor methods[] = {
      {"add", nullptr, Add, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"get_version", nullptr, GetVersion, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"initModel", nullptr, InitModel, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"resetSession", nullptr, ResetSession, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"setData", nullptr, SetData, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"getResult", nullptr, GetResult, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"releaseModelAll", nullptr, ReleaseModelAll, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  if (napi_define_properties(env, exports, sizeof(methods) / sizeof(methods[0]), methods) != napi_ok) {
    napi_throw_error(env, nullptr, "quorvel_sdk: napi_define_properties failed");
    return nullptr;
  }
  return exports;
}

// Has static storage because Node.js keeps a pointer to it after registration. Init is the
// function it calls for each environment that loads the module.
napi_module g_module = {1, 0, nullptr, Init, "quorvel_sdk", nullptr, {nullptr, nullptr, nullptr, nullptr}};

}  // namespace
}  // namespace quorvel

std::vector<uint8_t> GetByteArrayFromNapi(napi_env env, napi_value value) {
  bool is_buffer = false;
  void* data = nullptr;
  size_t size = 0;
  // The order counts: the bytes are asked for only once the value is known to be an ArrayBuffer. A
  // typed array or a Buffer is refused, as it is only a view of one.
  if (napi_is_arraybuffer(env, value, &is_buffer) != napi_ok || !is_buffer ||
      napi_get_arraybuffer_info(env, value, &data, &size) != napi_ok) {
    napi_throw_error(env, nullptr, "Failed to retrieve ArrayBuffer data");
    return {};
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The copy belongs to the caller and outlives the script's buffer. An empty ArrayBuffer may have
  // null data and gives an empty vector.
  return data != nullptr ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

std::string GetStringFromNapi(napi_env env, napi_value value) {
  std::string text;
  if (!quorvel::string_value(env, value, text)) return std::string();
  // Without a NUL, find returns npos and substr keeps the whole text.
  return text.substr(0, text.find('\0'));
}

// Runs while the library is being loaded. g_module is filled with constants, so it is ready before
// any constructor runs.
extern "C" __attribute__((constructor)) void RegisterQuorvel_sdkModule(void) {
  napi_module_register(&quorvel::g_module);
}
