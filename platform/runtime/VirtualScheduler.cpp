#include "platform/runtime/VirtualScheduler.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "core/common/Check.h"
#include "platform/runtime/CurrentQueues.h"
#include "platform/runtime/VirtualBlockingQueue.h"
#include "platform/runtime/VirtualQueue.h"
#include "platform/runtime/VirtualThread.h"

namespace orvane {

namespace {

// A test whose tasks keep posting tasks without end would otherwise spin
// forever inside runUntilIdle(); ten million runs is far beyond any real test.
constexpr std::size_t runawayLimit = 10'000'000;
// Spare nodes of the ready list: enough for a burst of posts, bounded.
constexpr std::size_t maxSpareReadyNodes = 64;

}  // namespace

VirtualScheduler::VirtualScheduler(uint64_t startMonotonicNs, int64_t startWallMs)
    : clock_(startMonotonicNs, startWallMs) {}

VirtualScheduler::~VirtualScheduler() = default;

DeadlineId VirtualScheduler::at(uint64_t deadlineNs, DeadlineAction action) {
    Lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        return {};
    }
    deadlineNs = std::max(deadlineNs, clock_.monotonicNs());
    return deadlines_.add(deadlineNs, std::move(action)).id;
}

void VirtualScheduler::cancel(DeadlineId id) {
    Lock lock(mutex_);
    auto removed = deadlines_.remove(id);
    lock.unlock();  // the action's captures are released outside the lock
}

void VirtualScheduler::post(std::shared_ptr<VirtualQueue> queue, SerialQueue::Task task) {
    Lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        return;
    }
    if (spareReadyNodes_.empty()) {
        ready_.emplace(nextSequence_++, ReadyItem{std::move(queue), std::move(task), nullptr});
        return;
    }
    auto node = std::move(spareReadyNodes_.back());
    spareReadyNodes_.pop_back();
    node.key() = nextSequence_++;
    node.mapped().queue = std::move(queue);
    node.mapped().task = std::move(task);
    ready_.insert(std::move(node));
}

std::size_t VirtualScheduler::runUntilIdle() {
    Lock lock(mutex_);
    beginDriving(lock);
    const std::size_t count = runReady(lock);
    releaseBaton();
    return count;
}

std::size_t VirtualScheduler::advance(std::chrono::nanoseconds duration) {
    Lock lock(mutex_);
    beginDriving(lock);
    const uint64_t target = deadlineAfter(clock_, duration);
    std::size_t count = runReady(lock);
    while (!deadlines_.empty() && deadlines_.earliest() <= target) {
        clock_.setMonotonicNs(deadlines_.earliest());
        count += runReady(lock);
    }
    clock_.setMonotonicNs(target);
    count += runReady(lock);
    releaseBaton();
    return count;
}

void VirtualScheduler::runSync(VirtualQueue& queue, const SerialQueue::Task& task) {
    Lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        CurrentQueues::Scope scope(&queue);
        task();
        return;
    }
    acquireBaton(lock);
    ORVANE_CHECK(queue.runningDepth == 0)
        << "sync onto queue '" << queue.label() << "' while a suspended task of it waits for this one";
    // Work the queue had before the call runs first, as it would on a thread.
    const uint64_t limit = nextSequence_;
    auto it = ready_.begin();
    while (true) {
        while (it != ready_.end() && it->first < limit && it->second.queue.get() != &queue) {
            ++it;
        }
        if (it == ready_.end() || it->first >= limit) {
            break;
        }
        const uint64_t sequence = it->first;
        runItem(lock, it);
        it = ready_.upper_bound(sequence);
    }
    runQueueTask(lock, queue, task);
    releaseBaton();
}

void VirtualScheduler::shutdown() {
    Lock lock(mutex_);
    ORVANE_CHECK(!holdsBaton()) << "VirtualRuntime destroyed from inside its own work";
    acquireBaton(lock);
    stopped_ = true;
    auto ready = std::move(ready_);
    ready_.clear();
    auto deadlines = deadlines_.takeAll();
    std::vector<std::deque<VirtualLane::Pending>> laneTasks;
    for (const auto& thread : threads_) {
        if (thread->lane) {
            laneTasks.push_back(std::exchange(thread->lane->tasks, {}));
        }
    }
    auto threads = endThreads(lock);
    releaseBaton();
    lock.unlock();
    // Discarded tasks release their captures here, outside the lock, since
    // those destructors may post or cancel.
    ready.clear();
    deadlines.clear();
    laneTasks.clear();
    for (const auto& thread : threads) {
        if (thread->lane && thread->thread.joinable()) {
            thread->thread.join();
        }
    }
}

void VirtualScheduler::beginDriving(Lock& lock) {
    ORVANE_CHECK(!holdsBaton()) << "runUntilIdle() or advance() called from inside the runtime's own work";
    acquireBaton(lock);
}

void VirtualScheduler::acquireBaton(Lock& lock) {
    const auto me = std::this_thread::get_id();
    changed_.wait(lock, [&] { return batonDepth_ == 0 || batonOwner_ == me; });
    batonOwner_ = me;
    ++batonDepth_;
}

void VirtualScheduler::releaseBaton() {
    if (--batonDepth_ == 0) {
        batonOwner_ = std::thread::id();
        changed_.notify_all();
    }
}

bool VirtualScheduler::holdsBaton() const { return batonDepth_ > 0 && batonOwner_ == std::this_thread::get_id(); }

std::size_t VirtualScheduler::runReady(Lock& lock) {
    // A deadline reached (a zero delay included) is released before the next
    // ready item runs, as if its deadline thread had woken at once.
    std::size_t count = 0;
    while (true) {
        const bool released = releaseDueDeadlines(lock);
        if (ready_.empty()) {
            if (released) {
                continue;
            }
            return count;
        }
        runItem(lock, ready_.begin());
        ++count;
        ORVANE_CHECK(count <= runawayLimit) << "runUntilIdle(): tasks keep posting tasks without end";
    }
}

bool VirtualScheduler::releaseDueDeadlines(Lock& lock) {
    // Only the baton holder releases deadlines, one round at a time, so one
    // buffer serves every round (this runs before every task).
    deadlines_.takeDue(clock_.monotonicNs(), dueScratch_);
    if (dueScratch_.empty()) {
        return false;
    }
    lock.unlock();
    for (auto& action : dueScratch_) {
        action();
    }
    dueScratch_.clear();
    lock.lock();
    return true;
}

void VirtualScheduler::runItem(Lock& lock, ReadyList::iterator at) {
    auto node = ready_.extract(at);
    ReadyItem& item = node.mapped();
    if (item.thread) {
        resumeThread(lock, *item.thread);
    } else {
        runQueueTask(lock, *item.queue, item.task);
    }
    lock.unlock();
    item = ReadyItem{};  // the task's captures are released outside the lock
    lock.lock();
    if (spareReadyNodes_.size() < maxSpareReadyNodes) {
        spareReadyNodes_.push_back(std::move(node));
    }
}

void VirtualScheduler::runQueueTask(Lock& lock, VirtualQueue& queue, const SerialQueue::Task& task) {
    ++queue.runningDepth;
    lock.unlock();
    {
        CurrentQueues::Scope scope(&queue);
        task();
    }
    lock.lock();
    --queue.runningDepth;
}

}  // namespace orvane
