#pragma once

#include <optional>

#include "platform/desktop/CursorImage.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// Where the pointer is and what it looks like, as a process reads them.
// Every member may be called from any thread; the platform reads the current
// cursor on the main queue, and callers keep to that.
class CursorSource {
  public:
    virtual ~CursorSource() = default;

    // The location an event made with no source reports: the pointer's
    // current position in global points. None when no such event can be made.
    virtual std::optional<Point> pointerLocation() const = 0;

    // The cursor the system shows now; none when there is no current system
    // cursor (callers then take the arrow).
    virtual std::optional<SystemCursor> currentSystemCursor() const = 0;
    virtual SystemCursor arrowCursor() const = 0;
};

}  // namespace orvane
