#pragma once

#include <optional>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// An element's frame in global points from its "AXPosition" and "AXSize",
// read in that order with the element's messaging time-out. None when either
// read fails, gives a value of another type, or gives a coordinate that is
// not a finite number (the values come from other apps). Shared by the
// window rail and the input injector's window code.
std::optional<Rect> axElementFrame(const Accessibility& accessibility, const AccessibilityElement& element);

}  // namespace orvane
