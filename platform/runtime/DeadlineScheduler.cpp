#include "platform/runtime/DeadlineScheduler.h"

#include <limits>
#include <utility>

namespace orvane {

uint64_t deadlineAfter(const Clock& clock, std::chrono::nanoseconds delay) {
    const uint64_t now = clock.monotonicNs();
    if (delay.count() <= 0) {
        return now;
    }
    const auto delta = static_cast<uint64_t>(delay.count());
    return delta > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max() : now + delta;
}

void postAfter(DeadlineScheduler& deadlines, std::shared_ptr<SerialQueue> queue, std::chrono::nanoseconds delay,
               SerialQueue::Task task) {
    deadlines.at(deadlineAfter(deadlines.clock(), delay),
                 [queue = std::move(queue), task = std::move(task)]() mutable { queue->async(std::move(task)); });
}

}  // namespace orvane
