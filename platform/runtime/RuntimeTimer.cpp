#include "platform/runtime/RuntimeTimer.h"

#include <atomic>
#include <unordered_map>
#include <utility>

namespace orvane {

namespace {

// Live timers by number. Numbers are never reused, so an action or task of a
// timer gone finds nothing.
struct LiveTimers {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::weak_ptr<RuntimeTimer>> byId;
};

LiveTimers& liveTimers() {
    // Never destroyed: a timer may be dropped during static destruction.
    static auto* timers = new LiveTimers;
    return *timers;
}

std::atomic<uint64_t> nextTimerId{1};

}  // namespace

RuntimeTimer::RuntimeTimer(std::shared_ptr<SerialQueue> queue, std::shared_ptr<DeadlineScheduler> deadlines)
    : queue_(std::move(queue)), deadlines_(std::move(deadlines)), id_(nextTimerId.fetch_add(1)) {}

RuntimeTimer::~RuntimeTimer() {
    if (listed_) {
        auto& timers = liveTimers();
        std::lock_guard lock(timers.mutex);
        timers.byId.erase(id_);
    }
}

std::shared_ptr<RuntimeTimer> RuntimeTimer::find(uint64_t id) {
    std::weak_ptr<RuntimeTimer> timer;
    {
        auto& timers = liveTimers();
        std::lock_guard lock(timers.mutex);
        if (auto it = timers.byId.find(id); it != timers.byId.end()) timer = it->second;
    }
    return timer.lock();  // outside the table's lock: a last owner let go here ends in the destructor
}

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
    if (!listed_) {
        listed_ = true;
        auto& timers = liveTimers();
        std::lock_guard lock(timers.mutex);  // the order: timer lock, then the table's
        timers.byId.emplace(id_, weak_from_this());
    }
    const uint64_t armNumber = ++armNumber_;
    armedDeadlineNs_ = deadlineNs;
    armed_ = deadlines_->at(deadlineNs, [id = id_, armNumber] {
        if (auto self = find(id)) {
            self->deadlineReached(armNumber);
        }
    });
}

void RuntimeTimer::disarmLocked() {
    if (armed_) {
        deadlines_->cancel(*armed_);
        armed_.reset();
    }
}

void RuntimeTimer::deadlineReached(uint64_t armNumber) {
    bool post = false;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // A deadline since withdrawn (rescheduled or cancelled) whose action
        // the scheduler had already taken is not the latest one armed.
        if (cancelled_ || armNumber != armNumber_) {
            return;
        }
        generation = generation_;
        armed_.reset();        // the scheduler has already taken the reached deadline
        post = !firePending_;  // a fire already waiting on the queue absorbs this one
        firePending_ = true;
        if (repeat_) {
            armLocked(nextRepeatDeadline(armedDeadlineNs_));
        }
    }
    if (post) {
        queue_->async([id = id_, generation] {
            if (auto self = find(id)) {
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
