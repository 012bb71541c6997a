#pragma once

#include <cstdint>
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
};

}  // namespace orvane
