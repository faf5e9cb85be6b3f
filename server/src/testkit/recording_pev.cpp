// Stand-in engine for tests of the engine's callers (script module, host kit). Exports the nine engine
// functions; each call appends one JSON line to the file named by
// PEV_RECORD_LOG ({"fn", "request", "len", "data_bytes"}) and answers from
// the script file named by PEV_RECORD_SCRIPT: {"<fn>": [{"rc": n, "reply":
// {...}}, ...]}, used in order, the last entry repeating. Without a script
// entry a call succeeds; a reset then names the request's "new_id".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pev_api.h"

namespace {

using nlohmann::json;

std::mutex g_mutex;
std::string g_script_path;              // the script the counts below belong to
std::map<std::string, size_t> g_calls;  // calls so far per function

void record(const char* fn, const char* request, int len, long data_bytes) {
  const char* path = std::getenv("PEV_RECORD_LOG");
  if (path == nullptr) return;
  json line = {{"fn", fn}, {"request", request != nullptr ? request : ""}, {"len", len}};
  if (data_bytes >= 0) line["data_bytes"] = data_bytes;
  std::ofstream out(path, std::ios::app);
  out << line.dump() << "\n";
}

json scripted(const std::string& fn) {
  const char* path = std::getenv("PEV_RECORD_SCRIPT");
  const std::string current = path != nullptr ? path : "";
  if (current != g_script_path) {  // a new script starts its counts afresh
    g_script_path = current;
    g_calls.clear();
  }
  const size_t n = g_calls[fn]++;
  if (path == nullptr) return nullptr;
  std::ifstream in(path);
  const json script = json::parse(in, nullptr, false);
  if (!script.is_object() || !script.contains(fn) || !script[fn].is_array() || script[fn].empty()) return nullptr;
  const json& list = script[fn];
  return list[n < list.size() ? n : list.size() - 1];
}

int answer(const char* fn, char* out, int len, const char* request, long data_bytes = -1) {
  std::lock_guard<std::mutex> lock(g_mutex);
  record(fn, request, len, data_bytes);
  json entry = scripted(fn);
  int rc = 0;
  json reply = {{"error_code", 0}, {"message", "Success."}};
  std::string text;
  if (entry.is_object()) {
    rc = entry.value("rc", 0);
    reply = entry.value("reply", json::object());
    text = entry.value("reply_text", std::string());  // raw text, for replies that are not JSON
  } else if (std::strcmp(fn, "pev_reset_session") == 0) {
    const json body = json::parse(request != nullptr ? request : "", nullptr, false);
    if (body.is_object() && body.contains("new_id")) reply["uuid"] = body["new_id"];
  }
  if (text.empty()) text = reply.dump();
  if (out != nullptr && len > 0) {
    std::memset(out, 0, static_cast<size_t>(len));
    std::memcpy(out, text.data(), std::min(text.size(), static_cast<size_t>(len) - 1));
  }
  return rc;
}

}  // namespace

extern "C" {
PEV_EXPORT int pev_get_version(char* out, int len, const char* request) {
  return answer("pev_get_version", out, len, request);
}
PEV_EXPORT int pev_init_model(char* out, int len, const char* request) {
  return answer("pev_init_model", out, len, request);
}
PEV_EXPORT int pev_init_session(char* out, int len, const char* request) {
  return answer("pev_init_session", out, len, request);
}
PEV_EXPORT int pev_reset_session(char* out, int len, const char* request) {
  return answer("pev_reset_session", out, len, request);
}
PEV_EXPORT int pev_set_data(char* out, int len, const char* request, const char* data) {
  // Counts the bytes the module passed, reading exactly "wav_data_size" of them.
  const json body = json::parse(request != nullptr ? request : "", nullptr, false);
  long bytes = -1;
  if (body.is_object() && body.contains("wav_data_size") && body["wav_data_size"].is_number_integer()) {
    bytes = body["wav_data_size"].get<long>();
    volatile unsigned sum = 0;
    for (long i = 0; data != nullptr && i < bytes; ++i) sum = sum + static_cast<unsigned char>(data[i]);
    (void)sum;
  }
  return answer("pev_set_data", out, len, request, bytes);
}
PEV_EXPORT int pev_get_result(char* out, int len, const char* request) {
  return answer("pev_get_result", out, len, request);
}
PEV_EXPORT int pev_release_session(char* out, int len, const char* request) {
  return answer("pev_release_session", out, len, request);
}
PEV_EXPORT int pev_release_model(char* out, int len, const char* request) {
  return answer("pev_release_model", out, len, request);
}
PEV_EXPORT int pev_release_all(void) { return answer("pev_release_all", nullptr, 0, nullptr); }
}
