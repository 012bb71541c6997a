#include "core/control/DisplayInfo.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto DisplayInfo::fields() {
    return std::tuple{json::field("displayID", &DisplayInfo::displayID),
                      json::field("name", &DisplayInfo::name),
                      json::field("width", &DisplayInfo::width),
                      json::field("height", &DisplayInfo::height),
                      json::field("scaleFactor", &DisplayInfo::scaleFactor),
                      json::field("refreshRate", &DisplayInfo::refreshRate),
                      json::field("isMain", &DisplayInfo::isMain),
                      json::field("isVirtual", &DisplayInfo::isVirtual),
                      json::field("originX", &DisplayInfo::originX),
                      json::field("originY", &DisplayInfo::originY)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(DisplayInfo, FieldTableCoder<DisplayInfo>)

}  // namespace orvane::json
