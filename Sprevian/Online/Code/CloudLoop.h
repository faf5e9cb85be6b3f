// The cloud client's main thread: one event loop on one thread for the whole
// process. Socket callbacks, reply handling, the listener calls they make,
// heartbeats and the client's timers all run on it, so they never overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace sprevian {

class CloudLoop {
 public:
  struct Impl;
  // The process-wide loop, started on first use; it runs until the process
  // exits, whose exit handler stops it and joins its thread.
  static CloudLoop& shared();

  void post(std::function<void()> task);
  // Runs `task` on the loop after `seconds`.
  void after(double seconds, std::function<void()> task);
  bool onLoop() const;
  // Runs `task` on the loop and waits for it (inline when called on the
  // loop); once the loop has stopped, returns without running it.
  void sync(const std::function<void()>& task);
  // Waits until every task posted before this call has run.
  void drain() {
    sync([] {});
  }

  Impl& impl() { return *impl_; }

 private:
  CloudLoop();
  std::unique_ptr<Impl> impl_;
};

// A one-shot or repeating timer on the cloud loop. `start` and `stop` may be
// called from any thread; a tick of a timer that was stopped or restarted
// since it was armed never runs.
class LoopTimer {
 public:
  LoopTimer();
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // First tick after `seconds`; with `repeat`, then every `seconds`.
  void start(double seconds, bool repeat, std::function<void()> tick);
  void stop();
  bool running() const;

  struct State;  // shared with the waits in flight

 private:
  std::shared_ptr<State> s_;
};

}  // namespace sprevian
