#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

// A value set once, and waits for it with a time limit: the meeting point of
// a punch dial, its datagram handler and its background senders. The first
// set() wins; later ones change nothing. Each wait's completion runs exactly
// once, on the queue the wait named: with the value as soon as there is one,
// with nothing when its time runs out or when the box's waits are cancelled.
//
// Every member may be called from any thread. Completions are posted to their
// queues after the lock is released, never run under it.
template <class Value>
class AsyncSingleValueBox : public std::enable_shared_from_this<AsyncSingleValueBox<Value>> {
  public:
    using Completion = std::function<void(std::optional<Value>)>;

    static std::shared_ptr<AsyncSingleValueBox> make() {
        return std::shared_ptr<AsyncSingleValueBox>(new AsyncSingleValueBox());
    }

    std::optional<Value> value() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    bool hasValue() const {
        std::lock_guard guard(lock_);
        return value_.has_value();
    }

    // Stores the value and wakes every waiter with it, unless a value is
    // stored already: then false, and nothing changes.
    bool set(Value value) {
        std::map<uint64_t, Waiter> woken;
        {
            std::lock_guard guard(lock_);
            if (value_) return false;
            value_ = std::move(value);
            woken.swap(waiters_);
        }
        for (auto& [id, waiter] : woken) deliver(std::move(waiter), value_);
        return true;
    }

    // `completion` runs once on `queue`: with the value (posted at once when
    // there is one), or with nothing after `timeout` (at least 10 ms) or at
    // cancelWaits().
    void wait(std::chrono::nanoseconds timeout, std::shared_ptr<SerialQueue> queue, Completion completion) {
        uint64_t id = 0;
        {
            std::lock_guard guard(lock_);
            if (!value_) {
                id = ++nextID_;
                waiters_.emplace(id, Waiter{queue, std::move(completion)});
            }
        }
        if (id == 0) {
            queue->async([completion = std::move(completion), value = value_] { completion(value); });
            return;
        }
        timeout = std::max<std::chrono::nanoseconds>(timeout, std::chrono::milliseconds(10));
        queue->asyncAfter(timeout, [weak = this->weak_from_this(), id] {
            if (auto self = weak.lock()) self->expire(id);
        });
    }

    // Ends every wait in progress with nothing.
    void cancelWaits() {
        std::map<uint64_t, Waiter> ended;
        {
            std::lock_guard guard(lock_);
            ended.swap(waiters_);
        }
        for (auto& [id, waiter] : ended) deliver(std::move(waiter), std::nullopt);
    }

  private:
    struct Waiter {
        std::shared_ptr<SerialQueue> queue;
        Completion completion;
    };

    AsyncSingleValueBox() = default;

    // Runs on the waiter's queue: whoever removes the entry completes it.
    void expire(uint64_t id) {
        std::optional<Waiter> waiter;
        {
            std::lock_guard guard(lock_);
            const auto found = waiters_.find(id);
            if (found == waiters_.end()) return;
            waiter = std::move(found->second);
            waiters_.erase(found);
        }
        waiter->completion(std::nullopt);
    }

    static void deliver(Waiter waiter, std::optional<Value> value) {
        waiter.queue->async(
            [completion = std::move(waiter.completion), value = std::move(value)] { completion(value); });
    }

    mutable std::mutex lock_;
    std::optional<Value> value_;
    uint64_t nextID_ = 0;
    std::map<uint64_t, Waiter> waiters_;
};

}  // namespace orvane
