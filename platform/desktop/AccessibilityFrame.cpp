#include "platform/desktop/AccessibilityFrame.h"

#include <string_view>

namespace orvane {

std::optional<Rect> axElementFrame(const Accessibility& accessibility, const AccessibilityElement& element) {
    const auto position = accessibility.copyAttributeValue(element, accessibility::positionAttribute);
    if (!position || !std::holds_alternative<Point>(*position)) return std::nullopt;
    const auto size = accessibility.copyAttributeValue(element, accessibility::sizeAttribute);
    if (!size || !std::holds_alternative<Size>(*size)) return std::nullopt;
    const auto& origin = std::get<Point>(*position);
    const auto& extent = std::get<Size>(*size);
    const Rect frame{origin.x, origin.y, extent.width, extent.height};
    if (!frame.isFinite()) return std::nullopt;
    return frame;
}

}  // namespace orvane
