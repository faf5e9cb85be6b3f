// The process's exit as the module sees it. Node.js ends a process (its
// main thread's `process.exit`, or the end of its main script) by joining
// its worker threads first, and a worker inside an engine call (a result
// call of a long take) is joined only once that call has returned. The
// module therefore watches the main thread's "exit" event: from then on no
// method calls the engine, the calls under way get at most
// kEngineCallWaitSeconds to end, and the takes of those still running are
// then ended, so that they return at the engine's next poll and the process
// ends.
#pragma once

#include <string>

#include "napi/native_api.h"

namespace quorvel {

// Watches the "exit" event of the process when `env` is the main thread's
// environment (once per environment); nothing otherwise.
void watch_process_exit(napi_env env);

// True once the process has begun to exit.
bool process_exiting();

// The reply of a method called once the exit has begun (no engine call is
// made): the engine's own answer to a call after its exit.
int refused_at_exit(std::string& reply);

// One engine call, made only while the process is not exiting; counted
// while it runs, so that the exit waits for it (at most
// kEngineCallWaitSeconds).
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

}  // namespace quorvel
