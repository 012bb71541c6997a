#pragma once

#include "host/api/AppCatalogInterface.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// The interface's rectangles and the platform's are the same global points.
inline Rect toRect(const DisplayRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
inline DisplayRect toDisplayRect(const Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace orvane
