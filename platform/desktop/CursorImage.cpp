#include "platform/desktop/CursorImage.h"

namespace orvane {

std::string_view toString(CursorShape shape) {
    switch (shape) {
        case CursorShape::arrow: return "arrow";
        case CursorShape::iBeam: return "iBeam";
        case CursorShape::pointingHand: return "pointingHand";
        case CursorShape::crosshair: return "crosshair";
    }
    return "arrow";
}

std::optional<CursorShape> cursorShapeFromString(std::string_view text) {
    for (auto shape : {CursorShape::arrow, CursorShape::iBeam, CursorShape::pointingHand, CursorShape::crosshair}) {
        if (toString(shape) == text) return shape;
    }
    return std::nullopt;
}

}  // namespace orvane
