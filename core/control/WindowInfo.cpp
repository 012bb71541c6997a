#include "core/control/WindowInfo.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto WindowInfo::fields() {
    return std::tuple{json::field("windowID", &WindowInfo::windowID),    json::field("appName", &WindowInfo::appName),
                      json::field("title", &WindowInfo::title),          json::field("bundleID", &WindowInfo::bundleID),
                      json::field("frameX", &WindowInfo::frameX),        json::field("frameY", &WindowInfo::frameY),
                      json::field("width", &WindowInfo::width),          json::field("height", &WindowInfo::height),
                      json::field("isOnScreen", &WindowInfo::isOnScreen)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(WindowInfo, FieldTableCoder<WindowInfo>)

}  // namespace orvane::json
