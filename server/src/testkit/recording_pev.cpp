// Stand-in engine for tests of the engine's callers (script module, host kit). Exports the nine engine
// functions; each call appends one JSON line to the file named by
// PEV_RECORD_LOG ({"fn", "request", "len", "data_bytes"}) and answers from
// the script file named by PEV_RECORD_SCRIPT: {"<fn>": [{"rc": n, "reply":
// {...}}, ...]}, used in order, the last entry repeating. Without a script
// entry a call succeeds; a reset then names the request's "new_id". An
// entry with "hold": true keeps its call until a later pev_release_all or
// pev_release_session (a release that ends the take), then answers it.
//
// With PEV_RECORD_EXIT_WAIT_MS set, the stand-in watches the process's exit
// as the engine sees it: the first pev_init_model registers an exit handler
// (the engine registers its own then), which logs {"fn": "exit"} and waits
// up to that many milliseconds for a later call. A call made after it is
// logged with "after_exit": true (and ends the wait) and answered without
// reading the script.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

std::mutex g_mutex;  // the log and the script counts

// The process's exit as the engine sees it. Never destroyed: calls may come
// while static objects go.
struct ExitWatch {
  std::mutex mutex;
  std::condition_variable called;
  bool exited = false;
  bool called_after = false;
};

ExitWatch& exit_watch() {
  static auto* w = new ExitWatch();
  return *w;
}
// Calls held by their script entry, and the releases that let them go.
struct Holds {
  std::mutex mutex;
  std::condition_variable released;
  uint64_t releases = 0;
};

Holds& holds() {
  static auto* h = new Holds();
  return *h;
}

uint64_t releases_so_far() {
  std::lock_guard<std::mutex> lock(holds().mutex);
  return holds().releases;
}

void release_held() {
  Holds& h = holds();
  std::lock_guard<std::mutex> lock(h.mutex);
  ++h.releases;
  h.released.notify_all();
}

void hold_until_released(uint64_t seen) {
  Holds& h = holds();
  std::unique_lock<std::mutex> lock(h.mutex);
  h.released.wait(lock, [&] { return h.releases != seen; });
}

std::string g_script_path;              // the script the counts below belong to
std::map<std::string, size_t> g_calls;  // calls so far per function

void append(const json& line) {
  const char* path = std::getenv("PEV_RECORD_LOG");
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::app);
  out << line.dump() << "\n";
}

void record(const char* fn, const char* request, int len, long data_bytes, bool after_exit) {
  json line = {{"fn", fn}, {"request", request != nullptr ? request : ""}, {"len", len}};
  if (data_bytes >= 0) line["data_bytes"] = data_bytes;
  if (after_exit) line["after_exit"] = true;
  append(line);
}

// True when the exit handler has run; such a call ends its wait.
bool called_after_exit() {
  ExitWatch& w = exit_watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.exited) return false;
  w.called_after = true;
  w.called.notify_all();
  return true;
}

void watch_exit() {
  ExitWatch& w = exit_watch();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.exited = true;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    append({{"fn", "exit"}});
  }
  const long wait_ms = std::atol(std::getenv("PEV_RECORD_EXIT_WAIT_MS"));
  std::unique_lock<std::mutex> lock(w.mutex);
  w.called.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return w.called_after; });
}

void register_exit_watch() {
  if (std::getenv("PEV_RECORD_EXIT_WAIT_MS") == nullptr) return;
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(watch_exit); });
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
  json entry;
  uint64_t seen = 0;
  {
    // A release recorded after this call counts as one that came after it.
    std::lock_guard<std::mutex> lock(g_mutex);
    const bool after_exit = called_after_exit();
    record(fn, request, len, data_bytes, after_exit);
    entry = after_exit ? json() : scripted(fn);
    seen = releases_so_far();
  }
  if (std::strcmp(fn, "pev_release_all") == 0 || std::strcmp(fn, "pev_release_session") == 0) release_held();
  if (entry.is_object() && entry.value("hold", false)) hold_until_released(seen);
  std::lock_guard<std::mutex> lock(g_mutex);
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
  const int rc = answer("pev_init_model", out, len, request);
  register_exit_watch();
  return rc;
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
