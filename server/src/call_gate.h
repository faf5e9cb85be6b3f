// The gate every exported call passes: it counts the calls inside the engine
// and, once the process has begun to end, refuses new ones.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace pev {

class CallGate {
 public:
  // Counts the caller in; false (not counted) once the gate is closed.
  bool enter() {
    inside_.fetch_add(1);
    if (!closed_.load()) return true;
    inside_.fetch_sub(1);
    return false;
  }
  void leave() { inside_.fetch_sub(1); }
  // No call enters after this returns; calls inside stay counted until they
  // leave.
  void close() { closed_.store(true); }
  bool closed() const { return closed_.load(); }
  // Polls until no call is inside, running `meanwhile` at each poll; false
  // when calls are still inside after `limit`.
  template <class Fn>
  bool wait_empty(std::chrono::milliseconds limit, Fn meanwhile) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (inside_.load() != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      meanwhile();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  // Both sequentially consistent: a caller that counted itself in before the
  // gate closed is seen by the closer's wait, and one that came later sees
  // the gate closed.
  std::atomic<int> inside_{0};
  std::atomic<bool> closed_{false};
};

// The engine's one gate; never destroyed.
CallGate& call_gate();

}  // namespace pev
