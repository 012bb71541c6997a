#include "core/control/WindowRailSnapshot.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto WindowRailItemInfo::fields() {
    return std::tuple{json::field("id", &WindowRailItemInfo::id),
                      json::field("windowNumber", &WindowRailItemInfo::windowNumber),
                      json::field("bundleID", &WindowRailItemInfo::bundleID),
                      json::field("appName", &WindowRailItemInfo::appName),
                      json::field("title", &WindowRailItemInfo::title),
                      json::field("isOnScreen", &WindowRailItemInfo::isOnScreen),
                      json::field("iconPNG", &WindowRailItemInfo::iconPNG)};
}

constexpr auto WindowRailSnapshot::fields() {
    return std::tuple{json::field("entries", &WindowRailSnapshot::entries),
                      json::field("activeIndex", &WindowRailSnapshot::activeIndex),
                      json::field("locked", &WindowRailSnapshot::locked)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(WindowRailItemInfo, FieldTableCoder<WindowRailItemInfo>)
ORVANE_DEFINE_JSON_CODER(WindowRailSnapshot, FieldTableCoder<WindowRailSnapshot>)

}  // namespace orvane::json
