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
// and work handed to a stopped thread is dropped.
bool processExiting();

}  // namespace sprevian
