// Ending the process at any moment: the kit's threads (capture, requests,
// serial queues, the cloud loop) stop and are joined when the process exits,
// before what they use goes away: the TLS library, whose own exit handler
// runs after the kit's, the kit's objects and the engine's memory.
#pragma once

#include <functional>

namespace sprevian {

// The order in which the stops run at exit: what feeds the others first.
enum class ExitStage : int { kCapture = 0, kRequests = 1, kQueues = 2, kLoop = 3 };

// Runs `stop` at process exit, by stage (within a stage, in the order of the
// calls). The first call registers the kit's exit handler, after starting the
// TLS library so that its exit handler runs after the kit's.
void atProcessExit(ExitStage stage, std::function<void()> stop);

// Registers the exit handler once more, so that it runs before whatever the
// process has set up until now is torn down (exit handlers run in the
// reverse order of their registration). The stops run once, at the first
// turn of any registration.
void renewProcessExit();

// True once the process has begun to exit: no kit thread starts any more,
// work handed to a stopped thread is dropped, and every host call answers at
// once without touching the engine or the listener.
bool processExiting();

// One call into the engine, made only while the process is not exiting. The
// exit handler, once it has stopped the kit's threads, waits for the calls
// under way (at most kEngineCallWaitSeconds) before the process goes on to tear
// down the engine: no call of the kit is left inside it then.
class EngineCall {
 public:
  static constexpr double kEngineCallWaitSeconds = 3.0;
  EngineCall();
  ~EngineCall();
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;
  // False once the process has begun to exit: the call must not be made.
  bool allowed() const { return allowed_; }

 private:
  bool allowed_ = false;
};

}  // namespace sprevian
