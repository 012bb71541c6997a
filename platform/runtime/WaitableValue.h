#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/Runtime.h"

namespace orvane {

// One value handed over once, from any queue or thread, to one waiter that
// may block: a blocking queue's task or a runtime thread. It turns a
// completion called later into a wait with a deadline:
//
//   auto done = std::make_shared<WaitableValue<CaptureResult>>(runtime);
//   capture->start(options, [done](CaptureResult result) { done->deliver(std::move(result)); });
//   auto result = done->waitFor(5s);
//   if (!result) ... result.error() is WaitResult::timedOut or WaitResult::stopped
//
// Hold it in a shared_ptr that the completion captures, so that a delivery
// after the waiter gave up finds it alive. The first delivery wins; the waiter
// takes the value out, once. The waits follow ThreadSignal's rules (where they
// may be called, and `stopped` while the runtime is being destroyed).
template <class T>
class WaitableValue {
  public:
    explicit WaitableValue(Runtime& runtime) : signal_(runtime.makeSignal()) {}

    WaitableValue(const WaitableValue&) = delete;
    WaitableValue& operator=(const WaitableValue&) = delete;

    // Stores `value` and wakes the waiter; false (and the value is dropped)
    // when a value was delivered before.
    bool deliver(T value) {
        {
            std::lock_guard lock(mutex_);
            if (delivered_) return false;
            delivered_ = true;
            value_.emplace(std::move(value));
        }
        signal_->notify();
        return true;
    }

    // The value once delivered, or why the wait ended without it. A value
    // delivered by the time the wait ends is returned, whatever ended it.
    [[nodiscard]] std::expected<T, WaitResult> waitUntil(MonotonicTime deadline) {
        return finish(signal_->waitUntil(deadline));
    }
    [[nodiscard]] std::expected<T, WaitResult> waitFor(std::chrono::nanoseconds timeout) {
        return finish(signal_->waitFor(timeout));
    }

  private:
    std::expected<T, WaitResult> finish(WaitResult woke) {
        std::lock_guard lock(mutex_);
        if (value_) return std::move(*std::exchange(value_, std::nullopt));
        return std::unexpected(woke == WaitResult::stopped ? WaitResult::stopped : WaitResult::timedOut);
    }

    const std::shared_ptr<ThreadSignal> signal_;
    std::mutex mutex_;
    std::optional<T> value_;
    bool delivered_ = false;
};

}  // namespace orvane
