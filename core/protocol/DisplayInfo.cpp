#include "core/protocol/DisplayInfo.h"

namespace orvane::json {

Json JsonCoder<DisplayInfo>::encode(const DisplayInfo& d) {
    return ObjectWriter()
        .field("displayID", d.displayID)
        .field("name", d.name)
        .field("width", d.width)
        .field("height", d.height)
        .field("scaleFactor", d.scaleFactor)
        .field("refreshRate", d.refreshRate)
        .field("isMain", d.isMain)
        .field("isVirtual", d.isVirtual)
        .field("originX", d.originX)
        .field("originY", d.originY)
        .take();
}

Decoded<DisplayInfo> JsonCoder<DisplayInfo>::decode(const Json& json) {
    ObjectReader r(json);
    DisplayInfo d{
        .displayID = r.required<uint32_t>("displayID"),
        .name = r.required<std::string>("name"),
        .width = r.required<int64_t>("width"),
        .height = r.required<int64_t>("height"),
        .scaleFactor = r.required<double>("scaleFactor"),
        .refreshRate = r.required<double>("refreshRate"),
        .isMain = r.required<bool>("isMain"),
        .isVirtual = r.required<bool>("isVirtual"),
        .originX = r.optional<double>("originX"),
        .originY = r.optional<double>("originY"),
    };
    if (!r.ok()) return r.failure();
    return d;
}

}  // namespace orvane::json
