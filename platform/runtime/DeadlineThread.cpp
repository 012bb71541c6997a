#include "platform/runtime/DeadlineThread.h"

#include <vector>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"

namespace orvane {

DeadlineThread::DeadlineThread() {
    thread_ = std::thread([this] { run(); });
}

DeadlineThread::~DeadlineThread() { stop(); }

DeadlineId DeadlineThread::at(uint64_t deadlineNs, DeadlineAction action) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        return {};
    }
    const auto added = actions_.add(deadlineNs, std::move(action));
    if (added.isEarliest) {
        changed_.notify_one();
    }
    return added.id;
}

void DeadlineThread::cancel(DeadlineId id) {
    std::unique_lock lock(mutex_);
    auto removed = actions_.remove(id);
    lock.unlock();  // the action's captures are released outside the lock
}

void DeadlineThread::stop() {
    std::unique_lock lock(mutex_);
    if (stopped_) {
        return;
    }
    stopped_ = true;
    auto dropped = actions_.takeAll();
    changed_.notify_all();
    lock.unlock();
    ORVANE_CHECK(thread_.get_id() != std::this_thread::get_id())
        << "ThreadRuntime destroyed from inside a deadline action";
    thread_.join();
}

void DeadlineThread::run() {
    setCurrentThreadName("orvane.deadlines");
    // One buffer for every round: a round per timer beat would otherwise
    // allocate one each.
    std::vector<DeadlineList::Action> due;
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (actions_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const uint64_t next = actions_.earliest();
        const uint64_t now = clock_.monotonicNs();
        if (next > now) {
            if (const auto wakeAt = SystemClock::steadyTimePoint(next)) {
                changed_.wait_until(lock, *wakeAt);
            } else {
                changed_.wait(lock);
            }
            continue;
        }
        actions_.takeDue(now, due);
        lock.unlock();
        for (auto& action : due) {
            action();
        }
        due.clear();
        lock.lock();
    }
}

}  // namespace orvane
