#include "platform/runtime/WaitRules.h"

#include <cstddef>

#include "core/common/Check.h"

namespace orvane {

namespace {

// Unwinding a job takes a handful of waits; a thousand means a loop.
constexpr std::size_t stoppedWaitLimit = 1000;

thread_local std::size_t stoppedWaits = 0;

}  // namespace

WaitResult stoppedWaitResult() {
    ++stoppedWaits;
    ORVANE_CHECK(stoppedWaits <= stoppedWaitLimit) << "a thread keeps waiting after its runtime stopped";
    return WaitResult::stopped;
}

}  // namespace orvane
