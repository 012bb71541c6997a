#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/desktop/Geometry.h"

namespace orvane {

// The physical mouse fence as the host server and the sessions use it.
class PhysicalMouseFenceInterface {
  public:
    virtual ~PhysicalMouseFenceInterface() = default;

    // Drops the physical-mouse activity callback a session installed, under
    // the fence's callback lock; a closing session that keeps no workspace
    // for a successor calls it.
    virtual void clearPhysicalMouseActivityCallback() = 0;

    // Keeps the Mac's own pointer off the virtual display `displayID`
    // (bounds in global points; none: the display's own); 0 acts as
    // deactivate(). A fence that guards nothing ignores it.
    virtual void activate(uint32_t /*displayID*/, std::optional<Rect> /*bounds*/) {}

    // Forgets the virtual display, the cursor ownership and the bypass, stops
    // the event tap and publishes the inactive state.
    virtual void deactivate() = 0;

    // The user's switch, persisted; a fence that guards nothing is off.
    virtual bool isEnabled() const { return false; }
    // Whether the tap runs, the switch is on and a display is guarded.
    virtual bool isCurrentlyProtecting() const { return false; }
    // Saves the switch, starts or stops the tap, publishes.
    virtual void setEnabled(bool /*enabled*/) {}
    // Told the protecting state after every change of switch or display and
    // once a tap has started; on the thread that made the change (the
    // fence's own for a start). Must not call back into the fence's setters.
    virtual void setOnActiveStateChanged(std::function<void(bool protecting)> /*callback*/) {}
    // Told of every physical pointer event off the virtual display while the
    // fence is armed, on the desktop's event thread: it must be cheap.
    virtual void setOnPhysicalMouseActivity(std::function<void()> /*callback*/) {}
    // The client's synthetic pointer reached this point: on the guarded
    // display the pointer counts as the client's.
    virtual void noteSyntheticVirtualPointerActivity(Point /*location*/) {}
    // Ends the event tap at once without publishing; callers publish after.
    virtual void stopEventTap() {}
    // Tells onActiveStateChanged the protecting state, on the calling thread.
    virtual void publishActiveState() {}
};

}  // namespace orvane
