#include "core/control/MacAppInfo.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto MacAppInfo::fields() {
    return std::tuple{json::field("bundleID", &MacAppInfo::bundleID),
                      json::field("name", &MacAppInfo::name),
                      json::field("isRunning", &MacAppInfo::isRunning),
                      json::field("windowCount", &MacAppInfo::windowCount),
                      json::field("primaryWindowID", &MacAppInfo::primaryWindowID),
                      json::field("iconPNG", &MacAppInfo::iconPNG)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(MacAppInfo, FieldTableCoder<MacAppInfo>)

}  // namespace orvane::json
