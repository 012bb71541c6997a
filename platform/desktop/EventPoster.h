#pragma once

#include <optional>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/SystemEvent.h"

namespace orvane {

// Posts synthetic events into the system's event stream at the hardware
// level, where they act as the physical devices' would: a move or drag moves
// the pointer, a button press clicks what lies under it, keys and text reach
// the focused app, and event taps see them marked synthetic. Every member may
// be called from any thread.
class EventPoster {
  public:
    virtual ~EventPoster() = default;

    // Whether events can be made at all (an event source exists); when not,
    // post() does nothing.
    virtual bool isAvailable() const = 0;
    // The event's isSynthetic flag is set by the poster whatever it says.
    virtual void post(const SystemEvent& event) = 0;
    // Moves the pointer without making an event. With `reassociate` the
    // mouse and the cursor are coupled again afterwards (a warp leaves them
    // apart for a moment otherwise, and the next physical delta is lost).
    virtual void warpPointer(Point location, bool reassociate) = 0;
    // Seconds since the last event of this type in the hardware state,
    // physical or posted; since start-up when there was none.
    virtual double secondsSinceLastEvent(SystemEventType type) const = 0;
};

}  // namespace orvane
