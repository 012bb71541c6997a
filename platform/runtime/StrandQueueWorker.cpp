#include "platform/runtime/StrandQueueWorker.h"

#include <limits>
#include <utility>

#include "core/common/Check.h"

namespace orvane {

StrandQueueWorker::StrandQueueWorker(std::string label, std::shared_ptr<StrandPool> pool)
    : ThreadQueueWorker(std::move(label), CurrentQueues::Kind::ordinary), pool_(std::move(pool)) {}

bool StrandQueueWorker::post(SerialQueue::Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_ || exited_) {
        lock.unlock();
        return false;
    }
    entries_.push_back({.task = std::move(task), .gate = nullptr});
    if (!owned_) enterLineLocked();
    return true;
}

void StrandQueueWorker::enterLineLocked() {
    if (inLine_) return;
    inLine_ = true;
    // The pool never takes a strand's lock under its own, so this order is safe.
    pool_->schedule(shared_from_this());
}

void StrandQueueWorker::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    if (!owned_ && !inLine_ && entries_.empty()) exited_ = true;
    changed_.notify_all();
}

void StrandQueueWorker::stop() {
    std::vector<SerialQueue::Task> discarded;
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (!owned_) {
        discardLocked(discarded);
        exited_ = true;
    }
    changed_.notify_all();
}

void StrandQueueWorker::discardLocked(std::vector<SerialQueue::Task>& discarded) {
    for (auto& entry : entries_) {
        if (entry.gate) entry.gate->state = Gate::State::discarded;
        if (entry.task) discarded.push_back(std::move(entry.task));
    }
    entries_.clear();
}

bool StrandQueueWorker::hasExited() const {
    std::lock_guard lock(mutex_);
    return exited_;
}

void StrandQueueWorker::join() {
    ORVANE_CHECK(!CurrentQueues::contains(this))
        << "queue '" << label() << "' waited for itself to end (runtime destroyed from its task?)";
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exited_; });
}

void StrandQueueWorker::runBatch() {
    std::vector<SerialQueue::Task> discarded;
    std::unique_lock lock(mutex_);
    inLine_ = false;
    // A sync caller drives it; it puts the strand back in line when done.
    if (owned_ || exited_) return;
    owned_ = true;
    if (runOwned(lock, pool_->batchTasks())) return;
    giveUpLocked(discarded);
}

bool StrandQueueWorker::runOwned(std::unique_lock<std::mutex>& lock, size_t limit) {
    for (size_t ran = 0; ran < limit; ++ran) {
        if (stopping_ || entries_.empty()) return false;
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        if (entry.gate) {
            // A sync caller's turn: it owns the strand from here on.
            entry.gate->state = Gate::State::held;
            changed_.notify_all();
            return true;
        }
        lock.unlock();
        runHere(entry.task);
        entry.task = nullptr;  // captures are released before the lock is taken again
        lock.lock();
    }
    return false;
}

void StrandQueueWorker::giveUpLocked(std::vector<SerialQueue::Task>& discarded) {
    owned_ = false;
    if (stopping_) {
        discardLocked(discarded);
        exited_ = true;
    } else if (!entries_.empty()) {
        enterLineLocked();
    } else if (released_ && !inLine_) {
        exited_ = true;
    }
    changed_.notify_all();
}

void StrandQueueWorker::runSync(const SerialQueue::Task& task) {
    std::vector<SerialQueue::Task> discarded;
    std::unique_lock lock(mutex_);
    if (stopping_ || exited_) {
        lock.unlock();
        runHere(task);
        return;
    }
    auto gate = std::make_shared<Gate>();
    entries_.push_back({.task = nullptr, .gate = gate});
    // Whenever nobody owns the strand, drive it here rather than wait for a
    // pool thread, so that a sync never needs a free one.
    while (gate->state == Gate::State::waiting && !stopping_) {
        if (!owned_) {
            owned_ = true;
            if (!runOwned(lock, std::numeric_limits<size_t>::max())) giveUpLocked(discarded);
            continue;
        }
        changed_.wait(lock);
    }
    // A stopping queue runs nothing any more, so the task may run here at once.
    if (gate->state != Gate::State::held) {
        lock.unlock();
        runHere(task);
        return;
    }
    lock.unlock();
    runHere(task);
    lock.lock();
    giveUpLocked(discarded);
}

}  // namespace orvane
