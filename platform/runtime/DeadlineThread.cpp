#include "platform/runtime/DeadlineThread.h"

#include <vector>

#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/RuntimeFatal.h"

namespace orvane {

DeadlineThread::DeadlineThread()
{
    thread_ = std::thread([this] { run(); });
}

DeadlineThread::~DeadlineThread() { stop(); }

void DeadlineThread::at(uint64_t deadlineNs, std::function<void()> action)
{
    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        return;
    }
    const auto inserted = actions_.emplace(DeadlineKey{deadlineNs, nextNumber_++}, std::move(action)).first;
    if (inserted == actions_.begin()) {
        changed_.notify_one();
    }
}

void DeadlineThread::stop()
{
    std::unique_lock lock(mutex_);
    if (stopped_) {
        return;
    }
    stopped_ = true;
    auto dropped = std::move(actions_);
    actions_.clear();
    changed_.notify_all();
    lock.unlock();
    if (thread_.get_id() == std::this_thread::get_id()) {
        runtimeFatal("ThreadRuntime destroyed from inside a deadline action");
    }
    thread_.join();
}

void DeadlineThread::run()
{
    setCurrentThreadName("orvane.deadlines");
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (actions_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const uint64_t next = actions_.begin()->first.first;
        const uint64_t now = clock_.monotonicNs();
        if (next > now) {
            if (const auto wakeAt = SystemClock::steadyTimePoint(next)) {
                changed_.wait_until(lock, *wakeAt);
            } else {
                changed_.wait(lock);
            }
            continue;
        }
        std::vector<std::function<void()>> due;
        while (!actions_.empty() && actions_.begin()->first.first <= now) {
            due.push_back(std::move(actions_.extract(actions_.begin()).mapped()));
        }
        lock.unlock();
        for (auto& action : due) {
            action();
        }
        due.clear();
        lock.lock();
    }
}

} // namespace orvane
