#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

// One sleeping step of a component's timed behaviour: `step` runs on the
// queue once `delay` has passed on the runtime's monotonic clock, unless the
// wait was cancelled first. A cancelled wait never acts afterwards, even when
// its deadline has already been reached and its task is waiting on the
// queue. The kit's timed components keep one wait each and cancel it before
// they start the next.
class OVCancellableWait {
  public:
    static std::shared_ptr<OVCancellableWait> after(SerialQueue& queue, std::chrono::nanoseconds delay,
                                                    std::function<void()> step) {
        auto wait = std::make_shared<OVCancellableWait>();
        queue.asyncAfter(delay, [wait, step = std::move(step)] {
            if (!wait->cancelled_.load()) step();
        });
        return wait;
    }

    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

  private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace orvane
