#include "platform/runtime/WaitRules.h"

#include <cstddef>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"

namespace orvane {

namespace {

// Unwinding a job takes a handful of waits; a thousand means a loop.
constexpr std::size_t stoppedWaitLimit = 1000;

thread_local std::size_t stoppedWaits = 0;

}  // namespace

void checkMayWait(std::string_view who) {
    ORVANE_CHECK(CurrentQueues::allowWaiting())
        << who << " waited inside a task of an ordinary queue; only runtime threads and blocking queues may wait";
}

WaitResult stoppedWaitResult() {
    ++stoppedWaits;
    ORVANE_CHECK(stoppedWaits <= stoppedWaitLimit) << "a thread keeps waiting after its runtime stopped";
    return WaitResult::stopped;
}

}  // namespace orvane
