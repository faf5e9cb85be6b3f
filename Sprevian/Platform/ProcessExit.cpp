#include "Platform/ProcessExit.h"

#include <openssl/ssl.h>

#include <atomic>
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

// Lives as long as the process: the exit handler may run after every static object is gone.
Stops& stops() {
  static Stops* s = new Stops();
  return *s;
}

std::atomic<bool> g_exiting{false};
std::once_flag g_registered;

void runStops() {
  if (g_exiting.exchange(true)) return;
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(stops().mutex);
    for (const auto& [stage, stop] : stops().list) run.push_back(stop);
  }
  for (const auto& stop : run) stop();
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

}  // namespace sprevian
