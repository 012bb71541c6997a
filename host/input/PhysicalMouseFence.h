#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/input/MouseFencePolicy.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/CursorSource.h"
#include "platform/desktop/EventPoster.h"
#include "platform/desktop/EventTaps.h"
#include "platform/desktop/WindowServer.h"
#include "platform/runtime/Runtime.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

// Keeps the desktop's own mouse off the virtual display a client drives:
// a modifying session tap moves every physical pointer event that would land
// there to the nearest allowed point of a physical display and warps the
// cursor with it. The host's synthetic events (tagged by the input injector)
// pass untouched, and Option held lets the user cross over until the
// pointer leaves again. One per process; the switch persists under
// "OrvaneHost.physicalMouseFenceEnabled" (absent: off), sessions say which
// display to guard. Without accessibility trust no tap is made and the fence
// never protects. The geometry and each event's fate are MouseFencePolicy's.
//
// The tap is made, enabled and ended on the fence's queue
// "com.vardel.orvane.mousefence" (making one may be slow on a real desktop);
// no caller waits for it, and the fence publishes once the tap runs. Every
// start and stop raises a generation, so a start and a stop that race end in
// the state of the later call. The tapped events arrive on the desktop's
// event thread and take only the state lock, without allocating.
//
// Three locks, never two at once, none held across a call out: the state,
// the tap's lifecycle, the callbacks. Every member may be called from any
// thread.
class PhysicalMouseFence final : public PhysicalMouseFenceInterface,
                                 public std::enable_shared_from_this<PhysicalMouseFence> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<EventTaps> eventTaps;
        std::shared_ptr<EventPoster> poster;               // the warps
        std::shared_ptr<CursorSource> cursor;              // the pointer at activation; may be none
        std::shared_ptr<const WindowServer> windowServer;  // displays and their bounds
        std::shared_ptr<Accessibility> accessibility;      // trust
        std::shared_ptr<UserDefaults> defaults;
    };

    static constexpr std::string_view enabledDefaultsKey = "OrvaneHost.physicalMouseFenceEnabled";

    static std::shared_ptr<PhysicalMouseFence> create(Parts parts);
    PhysicalMouseFence(Passkey, Parts parts);
    // Ends the tap; the callbacks are dropped with the fence.
    ~PhysicalMouseFence() override;

    bool isEnabled() const override;
    bool isCurrentlyProtecting() const override;
    void setEnabled(bool enabled) override;
    // Guards `displayID` with these bounds (at least 100 × 100, else the
    // display's own); a display smaller than that changes nothing.
    void activate(uint32_t displayID, std::optional<Rect> bounds) override;
    void deactivate() override;
    void noteSyntheticVirtualPointerActivity(Point location) override;
    void setOnActiveStateChanged(std::function<void(bool protecting)> callback) override;
    void setOnPhysicalMouseActivity(std::function<void()> callback) override;
    void clearPhysicalMouseActivityCallback() override;
    void stopEventTap() override;
    void publishActiveState() override;

    // A copy of the state, for tests and the model.
    FenceState state() const;

  private:
    void startEventTapIfNeeded();
    void runEventTap(uint64_t generation);
    void handleTappedEvent(SystemEvent& event);
    std::vector<Rect> physicalRects(uint32_t guarded) const;
    void setTapActive(bool active);

    const Parts parts_;
    const std::shared_ptr<SerialQueue> tapQueue_;

    mutable std::mutex stateLock_;
    FenceState state_;

    std::mutex callbackLock_;
    std::function<void(bool)> onActiveStateChanged_;
    // Shared, so that the event thread takes it without copying a closure.
    std::shared_ptr<const std::function<void()>> onPhysicalMouseActivity_;

    std::mutex lifecycleLock_;
    std::shared_ptr<EventTap> eventTap_;
    bool isStartingTap_ = false;
    uint64_t tapGeneration_ = 0;
};

}  // namespace orvane
