#pragma once

#include <chrono>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

// A SerialQueue whose tasks may wait: sleep for a while, wait on a
// ThreadSignal or for a WaitableValue, each with a deadline. It is for
// straight-line work that pauses (settle pauses, polls, a job that awaits
// other queues); everything else stays on ordinary queues, whose tasks never
// block. Made by Runtime::makeBlockingQueue; see Runtime.h for how each
// runtime runs it.
//
// A task that waits holds its queue: later tasks of the queue start only when
// it has returned. Other queues, timers and threads go on meanwhile.
class BlockingQueue : public SerialQueue {
  public:
    // Sleeps for `duration` on the runtime's monotonic clock (virtual time on
    // a VirtualRuntime, which only advance() moves). Call it only from a task
    // of this queue, and not from inside a sync onto an ordinary queue: a
    // programming error (ORVANE_CHECK) otherwise. Returns true after the full
    // duration; false, early, when the runtime is being destroyed: the task
    // should then return without waiting again.
    [[nodiscard]] virtual bool sleepFor(std::chrono::nanoseconds duration) = 0;
};

}  // namespace orvane
