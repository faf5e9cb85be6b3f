#include "Platform/ProcessExit.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace sprevian {

namespace {

struct Stops {
  std::mutex mutex;
  std::multimap<int, std::function<void()>> list;  // by stage, in the order of registration
};

// The engine calls under way, and the exit flag they are checked against.
struct EngineCalls {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

EngineCalls& engineCalls() {
  static EngineCalls* c = new EngineCalls();
  return *c;
}

// Lives as long as the process: the exit handler may run after every static object is gone.
Stops& stops() {
  static Stops* s = new Stops();
  return *s;
}

std::atomic<bool> g_exiting{false};
std::once_flag g_registered;

// Set under the engine calls' lock: a call either entered before (and is
// waited for) or sees the flag.
bool beginExit() {
  std::lock_guard<std::mutex> lock(engineCalls().mutex);
  return !g_exiting.exchange(true);
}

void waitForEngineCalls() {
  EngineCalls& c = engineCalls();
  std::unique_lock<std::mutex> lock(c.mutex);
  const auto wait = std::chrono::duration<double>(EngineCall::kEngineCallWaitSeconds);
  c.idle.wait_for(lock, wait, [&] { return c.running == 0; });
}

void runStops() {
  if (!beginExit()) return;
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(stops().mutex);
    for (const auto& [stage, stop] : stops().list) run.push_back(stop);
  }
  for (const auto& stop : run) stop();
  waitForEngineCalls();
}

void registerHandler() {
  // The TLS library registers its exit handler when it starts: started
  // first, it is torn down after the kit's threads have ended.
  OPENSSL_init_ssl(0, nullptr);
  std::atexit(runStops);
}

}  // namespace

void atProcessExit(ExitStage stage, std::function<void()> stop) {
  std::call_once(g_registered, registerHandler);
  std::lock_guard<std::mutex> lock(stops().mutex);
  stops().list.emplace(static_cast<int>(stage), std::move(stop));
}

void renewProcessExit() {
  std::call_once(g_registered, registerHandler);
  std::atexit(runStops);
}

bool processExiting() { return g_exiting.load(); }

EngineCall::EngineCall() {
  EngineCalls& c = engineCalls();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (g_exiting.load()) return;
  allowed_ = true;
  ++c.running;
}

EngineCall::~EngineCall() {
  if (!allowed_) return;
  EngineCalls& c = engineCalls();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (--c.running == 0) c.idle.notify_all();
}

}  // namespace sprevian
