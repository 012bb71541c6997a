#include "platform/runtime/RuntimeTimer.h"

#include <utility>

namespace orvane {

RuntimeTimer::RuntimeTimer(std::shared_ptr<SerialQueue> queue, std::shared_ptr<DeadlineScheduler> deadlines)
    : queue_(std::move(queue)), deadlines_(std::move(deadlines)) {}

void RuntimeTimer::setHandler(Handler handler) {
    auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::unique_lock lock(mutex_);
    if (!cancelled_) {
        std::swap(handler_, shared);
    }
    lock.unlock();  // the replaced handler is released outside the lock
}

void RuntimeTimer::schedule(std::chrono::nanoseconds delay, std::optional<std::chrono::nanoseconds> repeat,
                            std::chrono::nanoseconds /*leeway: fires are never late on purpose*/) {
    const uint64_t deadlineNs = deadlineAfter(deadlines_->clock(), delay);
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        return;
    }
    ++generation_;
    repeat_ = repeat && repeat->count() > 0 ? repeat : std::nullopt;
    firePending_ = false;
    armLocked(deadlineNs);
}

void RuntimeTimer::cancel() {
    std::shared_ptr<const Handler> released;
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    ++generation_;
    disarmLocked();
    std::swap(released, handler_);
}

bool RuntimeTimer::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void RuntimeTimer::armLocked(uint64_t deadlineNs) {
    disarmLocked();
    const uint64_t arming = ++arming_;
    armedDeadlineNs_ = deadlineNs;
    armed_ = deadlines_->at(deadlineNs, DeadlineAction::reach(std::weak_ptr<DeadlineTarget>(weak_from_this()), arming));
}

void RuntimeTimer::disarmLocked() {
    if (armed_) {
        deadlines_->cancel(*armed_);
        armed_.reset();
    }
}

void RuntimeTimer::deadlineReached(uint64_t arming) {
    bool post = false;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Every schedule() and every repeat re-arms, and cancel() sets
        // cancelled_, so a matching number also means the generation is the
        // one this deadline was armed for.
        if (cancelled_ || arming != arming_ || !armed_) {
            return;
        }
        armed_.reset();  // the scheduler has already taken the reached deadline
        generation = generation_;
        post = !firePending_;  // a fire already waiting on the queue absorbs this one
        firePending_ = true;
        if (repeat_) {
            armLocked(nextRepeatDeadline(armedDeadlineNs_));
        }
    }
    if (post) {
        queue_->async([weak = weak_from_this(), generation] {
            if (auto self = weak.lock()) {
                self->fire(generation);
            }
        });
    }
}

// The first deadline of the repeat grid after both the reached deadline and
// now, so a runtime that fell behind skips missed beats instead of replaying
// them (with a 15 ms repeat, reached at 100 ms late: the next is 105 ms later).
uint64_t RuntimeTimer::nextRepeatDeadline(uint64_t reachedDeadlineNs) const {
    const auto interval = static_cast<uint64_t>(repeat_->count());
    const uint64_t now = deadlines_->clock().monotonicNs();
    const uint64_t lateNs = now > reachedDeadlineNs ? now - reachedDeadlineNs : 0;
    return reachedDeadlineNs + (lateNs / interval + 1) * interval;
}

void RuntimeTimer::fire(uint64_t generation) {
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || generation != generation_) {
            return;
        }
        firePending_ = false;
        handler = handler_;
    }
    if (handler) {
        (*handler)();
    }
}

}  // namespace orvane
