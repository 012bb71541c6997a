#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/api/HostSessionWindowLockInterface.h"
#include "host/stream/ReconnectAnchorCache.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/UserDefaults.h"

// The least of the neighbours the host's object graph needs until their own
// subsystems land: each keeps the settings and states the host model shows
// and does nothing on the desktop.

namespace orvane {

// Anchors come from the host's reconnect-anchor cache; nothing is restored
// until the rail engine can raise a window.
class IdleWindowLock final : public HostSessionWindowLockInterface {
  public:
    IdleWindowLock(Runtime& runtime, std::shared_ptr<ReconnectAnchorCache> anchors);
    std::optional<WindowRailAnchor> reconnectAnchorWindow(std::chrono::seconds maxAge) override {
        return anchors_->reconnectAnchorWindow(maxAge);
    }
    void restoreLockedWindowIfDrifted(const WindowRailAnchor&, std::chrono::nanoseconds, uint64_t,
                                      const std::function<bool()>&) override {}
    std::shared_ptr<SerialQueue> restoreQueue() override { return restoreQueue_; }

  private:
    const std::shared_ptr<ReconnectAnchorCache> anchors_;
    const std::shared_ptr<SerialQueue> restoreQueue_;
};

}  // namespace orvane
