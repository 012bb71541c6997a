#pragma once

#include "platform/desktop/Geometry.h"
#include "platform/desktop/PointerEvent.h"

namespace orvane {

// Posts synthetic pointer events into the system's event stream, where they
// act as the physical device's would: a move or drag moves the pointer, a
// button press clicks what lies under it, and event taps see them marked
// synthetic. Every member may be called from any thread.
class EventPoster {
  public:
    virtual ~EventPoster() = default;

    // The event's isSynthetic flag is set by the poster whatever it says.
    virtual void post(const PointerEvent& event) = 0;
    // Moves the pointer without making an event.
    virtual void warpPointer(Point location) = 0;
};

}  // namespace orvane
