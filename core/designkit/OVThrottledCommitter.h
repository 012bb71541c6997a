#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/Check.h"
#include "core/designkit/OVCancellableWait.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Limits how often a fast-changing value (a slider being dragged, a stepper
// held down) reaches an expensive consumer: the first value of a burst is
// committed at once, then at most one commit per interval, always of the
// newest value; a value equal to the last committed one is never committed
// again. flush() commits now, sync() records a value applied elsewhere
// without committing it, cancel() drops what is pending.
//
// Runs on one serial queue (the user-interface queue): every member must be
// called there and `commit` is called there. The interval's wait holds the
// committer weakly: releasing the committer leaves the wait to find it gone
// and end without effect. A wait cancelled by flush, sync or cancel never
// acts afterwards, so a value sent after them starts a fresh interval.
template <std::equality_comparable Value>
class OVThrottledCommitter : public std::enable_shared_from_this<OVThrottledCommitter<Value>> {
  public:
    using Commit = std::function<void(const Value&)>;

    static std::shared_ptr<OVThrottledCommitter> make(std::shared_ptr<SerialQueue> queue,
                                                      std::chrono::nanoseconds every, Commit commit) {
        return std::make_shared<OVThrottledCommitter>(Passkey{}, std::move(queue), every, std::move(commit));
    }

    // Offers a value: committed at once (if changed) when no interval runs,
    // else kept, replacing an older pending one, for the interval's end.
    void send(Value value) {
        ORVANE_DCHECK(queue_->isCurrent());
        pending_ = std::move(value);
        if (timer_) return;
        commitIfChanged();
        timer_ = OVCancellableWait::after(*queue_, interval_, [weak = this->weak_from_this()] {
            const auto self = weak.lock();
            if (!self) return;
            self->timer_.reset();
            if (self->pending_) self->send(*std::exchange(self->pending_, std::nullopt));
        });
    }

    // Commits the value now (if changed); no interval starts.
    void flush(Value value) {
        ORVANE_DCHECK(queue_->isCurrent());
        stopInterval();
        pending_ = std::move(value);
        commitIfChanged();
    }

    // Records a value as committed without committing it.
    void sync(Value value) {
        ORVANE_DCHECK(queue_->isCurrent());
        stopInterval();
        pending_.reset();
        last_ = std::move(value);
    }

    // Drops what is pending and stops the interval; the last value stays.
    void cancel() {
        ORVANE_DCHECK(queue_->isCurrent());
        stopInterval();
        pending_.reset();
    }

    // Debug view for tests.
    bool isTiming() const { return timer_ != nullptr; }
    const std::optional<Value>& pending() const { return pending_; }
    const std::optional<Value>& last() const { return last_; }

    struct Passkey {};
    OVThrottledCommitter(Passkey, std::shared_ptr<SerialQueue> queue, std::chrono::nanoseconds every, Commit commit)
        : queue_(std::move(queue)), interval_(every), commit_(std::move(commit)) {}

  private:
    void commitIfChanged() {
        if (!pending_) return;
        Value value = std::move(*pending_);
        pending_.reset();
        if (last_ && *last_ == value) return;
        last_ = value;
        commit_(value);
    }

    void stopInterval() {
        if (timer_) timer_->cancel();
        timer_.reset();
    }

    const std::shared_ptr<SerialQueue> queue_;
    std::optional<Value> pending_;
    std::optional<Value> last_;
    std::shared_ptr<OVCancellableWait> timer_;
    const std::chrono::nanoseconds interval_;
    const Commit commit_;
};

}  // namespace orvane
