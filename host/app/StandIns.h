#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/api/AppCatalogInterface.h"
#include "host/api/HostSessionWindowLockInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/stream/ReconnectAnchorCache.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/UserDefaults.h"

// The least of the neighbours the host's object graph needs until their own
// subsystems land: each keeps the settings and states the host model shows
// and does nothing on the desktop.

namespace orvane {

// The fence's switch and state without an event tap: it protects while it is
// enabled and a virtual display of at least 100 points width is set.
class SettingsOnlyMouseFence final : public PhysicalMouseFenceInterface {
  public:
    static constexpr std::string_view enabledKey = "OrvaneHost.physicalMouseFenceEnabled";

    // `displayBounds` looks a display's bounds up when activate() gets none.
    SettingsOnlyMouseFence(std::shared_ptr<UserDefaults> defaults,
                           std::function<std::optional<DisplayRect>(uint32_t displayID)> displayBounds);

    bool isEnabled() const;
    bool isCurrentlyProtecting() const;
    // Persists the switch and publishes the state.
    void setEnabled(bool enabled);
    void activate(uint32_t virtualDisplayID, std::optional<DisplayRect> bounds);
    void setOnActiveStateChanged(std::function<void(bool protecting)> callback);
    std::optional<uint32_t> virtualDisplayID() const;

    void clearPhysicalMouseActivityCallback() override {}
    void deactivate() override;

  private:
    bool protectingLocked() const;
    void publish();

    const std::shared_ptr<UserDefaults> defaults_;
    const std::function<std::optional<DisplayRect>(uint32_t)> displayBounds_;
    mutable std::mutex lock_;
    bool enabled_ = false;
    std::optional<uint32_t> displayID_;
    std::optional<DisplayRect> bounds_;
    std::function<void(bool)> onActiveStateChanged_;
};

// A rail with no windows: nothing to track, focus sequence 0.
class IdleWindowRail final : public WindowRailEngineInterface {
  public:
    void removeChangeListener(const std::string&) override {}
    uint64_t latestFocusSequence() const override { return 0; }
    void startContinuousTracking() override {}
};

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
