#include "platform/runtime/DeadlineScheduler.h"

#include <limits>
#include <utility>

namespace orvane {

DeadlineAction::operator bool() const {
    if (const auto* action = std::get_if<std::function<void()>>(&form_)) {
        return static_cast<bool>(*action);
    }
    return !std::holds_alternative<std::monostate>(form_);
}

void DeadlineAction::operator()() {
    if (auto* action = std::get_if<std::function<void()>>(&form_)) {
        if (*action) {
            (*action)();
        }
    } else if (auto* post = std::get_if<Post>(&form_)) {
        post->queue->async(std::move(post->task));
    } else if (auto* reach = std::get_if<Reach>(&form_)) {
        if (auto target = reach->target.lock()) {
            target->deadlineReached(reach->tag);
        }
    }
}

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
    deadlines.at(deadlineAfter(deadlines.clock(), delay), DeadlineAction::post(std::move(queue), std::move(task)));
}

}  // namespace orvane
