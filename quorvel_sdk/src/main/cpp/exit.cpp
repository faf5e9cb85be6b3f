#include "exit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "pev_api.h"
#include "tools/common/status.h"

namespace quorvel {
namespace {

// The engine calls under way, and the exit flag they are checked against.
// Never destroyed: calls may still come while static objects go.
struct EngineCalls {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  bool exiting = false;
};

EngineCalls& engine_calls() {
  static EngineCalls* c = new EngineCalls();
  return *c;
}

std::atomic<bool> g_exiting{false};

// Marks the exit (a call either entered before it and is waited for, or
// sees it), waits for the calls under way and ends the takes of those that
// outlast the wait.
void end_engine_calls() {
  EngineCalls& c = engine_calls();
  std::unique_lock<std::mutex> lock(c.mutex);
  if (c.exiting) return;
  c.exiting = true;
  g_exiting.store(true);
  const auto wait = std::chrono::duration<double>(EngineCall::kEngineCallWaitSeconds);
  if (c.idle.wait_for(lock, wait, [&] { return c.running == 0; })) return;
  lock.unlock();
  // Every take ends: a pass or result call still running stops at its next
  // poll and returns, and the release waits for it.
  pev_release_all();
}

napi_value on_exit(napi_env env, napi_callback_info /*info*/) {
  end_engine_calls();
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace

void watch_process_exit(napi_env env) {
  if (!on_main_thread()) return;
  napi_value global = nullptr, process = nullptr, on = nullptr, name = nullptr, handler = nullptr;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "process", &process) != napi_ok ||
      napi_get_named_property(env, process, "on", &on) != napi_ok ||
      napi_create_string_utf8(env, "exit", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_function(env, "quorvelSdkExit", NAPI_AUTO_LENGTH, on_exit, nullptr, &handler) != napi_ok) {
    napi_throw_error(env, nullptr, "quorvel_sdk: cannot watch the process's exit");
    return;
  }
  napi_value args[] = {name, handler};
  if (napi_call_function(env, process, on, 2, args, nullptr) != napi_ok) {
    napi_throw_error(env, nullptr, "quorvel_sdk: cannot watch the process's exit");
  }
}

bool process_exiting() { return g_exiting.load(); }

int refused_at_exit(std::string& reply) {
  nlohmann::json r = nlohmann::json::object();
  r["error_code"] = pev::kErrNotReady;
  r["message"] = pev::msg::kLanguageNotLoaded;
  reply = r.dump();
  return pev::kErrNotReady;
}

EngineCall::EngineCall() {
  EngineCalls& c = engine_calls();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.exiting) return;
  allowed_ = true;
  ++c.running;
}

EngineCall::~EngineCall() {
  if (!allowed_) return;
  EngineCalls& c = engine_calls();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (--c.running == 0) c.idle.notify_all();
}

}  // namespace quorvel
