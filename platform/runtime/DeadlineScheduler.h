#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Names one pending deadline so that its owner can withdraw it.
struct DeadlineId {
    uint64_t deadlineNs = 0;
    uint64_t number = 0;  // insertion number; 0 names no deadline
    friend auto operator<=>(const DeadlineId&, const DeadlineId&) = default;
};

// The runtime's keeper of deadlines, shared by asyncAfter and timers: it runs
// a short action (which posts work to a queue) once the runtime's monotonic
// clock reaches a deadline. Actions due at the same instant run in the order
// they were added; an action never runs on a queue and never under the
// scheduler's lock. Actions not yet run when the runtime shuts down are dropped.
class DeadlineScheduler {
  public:
    virtual ~DeadlineScheduler() = default;

    virtual const Clock& clock() const = 0;
    virtual DeadlineId at(uint64_t deadlineNs, std::function<void()> action) = 0;
    // Withdraws a deadline that has not been reached; a reached, withdrawn or
    // unknown one is ignored. A timer rescheduled on every packet would
    // otherwise leave one stale entry per packet until each deadline passes.
    virtual void cancel(DeadlineId id) = 0;
};

// now + delay, a delay <= 0 meaning now; saturates instead of wrapping.
uint64_t deadlineAfter(const Clock& clock, std::chrono::nanoseconds delay);

// SerialQueue::asyncAfter for any queue: the pending deadline keeps the queue
// alive, so the task runs even if its poster drops the queue meanwhile.
void postAfter(DeadlineScheduler& deadlines, std::shared_ptr<SerialQueue> queue, std::chrono::nanoseconds delay,
               SerialQueue::Task task);

}  // namespace orvane
