#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane {

// A callback that can be switched off for good, with the guarantee that
// listener and tap removals promise: once invalidate() has returned, the
// callback is never started again. A call running on another thread is waited
// for; a callback may invalidate itself (it then finishes its own run).
// Invalidating drops the callback and whatever it captured.
//
// Calls must not overlap (they come from one serial queue). Every member may
// be called from any thread.
template <class... Args>
class GatedCallback {
  public:
    explicit GatedCallback(std::function<void(Args...)> callback) : callback_(std::move(callback)) {}

    void invalidate() {
        if (runningOn_.load() == std::this_thread::get_id()) {
            valid_ = false;
            return;
        }
        std::function<void(Args...)> dropped;
        {
            std::lock_guard gate(gate_);
            valid_ = false;
            dropped = std::move(callback_);
            callback_ = nullptr;
        }
    }

    bool isValid() const { return valid_; }

    // Runs the callback unless invalidated.
    void operator()(Args... args) {
        std::lock_guard gate(gate_);
        if (!valid_ || !callback_) return;
        runningOn_ = std::this_thread::get_id();
        callback_(std::forward<Args>(args)...);
        runningOn_ = std::thread::id();
    }

  private:
    std::mutex gate_;
    std::function<void(Args...)> callback_;  // guarded by gate_
    std::atomic<bool> valid_ = true;
    std::atomic<std::thread::id> runningOn_{};
};

}  // namespace orvane
