#include "core/protocol/WindowRailSnapshot.h"

namespace orvane::json {

Json JsonCoder<WindowRailItemInfo>::encode(const WindowRailItemInfo& item) {
    return ObjectWriter()
        .field("id", item.id)
        .field("windowNumber", item.windowNumber)
        .field("bundleID", item.bundleID)
        .field("appName", item.appName)
        .field("title", item.title)
        .field("isOnScreen", item.isOnScreen)
        .field("iconPNG", item.iconPNG)
        .take();
}

Decoded<WindowRailItemInfo> JsonCoder<WindowRailItemInfo>::decode(const Json& json) {
    ObjectReader reader(json);
    WindowRailItemInfo item{
        .id = reader.required<std::string>("id"),
        .windowNumber = reader.required<uint32_t>("windowNumber"),
        .bundleID = reader.required<std::string>("bundleID"),
        .appName = reader.required<std::string>("appName"),
        .title = reader.required<std::string>("title"),
        .isOnScreen = reader.required<bool>("isOnScreen"),
        .iconPNG = reader.optional<Bytes>("iconPNG"),
    };
    if (!reader.ok()) return reader.failure();
    return item;
}

Json JsonCoder<WindowRailSnapshot>::encode(const WindowRailSnapshot& snapshot) {
    return ObjectWriter()
        .field("entries", snapshot.entries)
        .field("activeIndex", snapshot.activeIndex)
        .field("locked", snapshot.locked)
        .take();
}

Decoded<WindowRailSnapshot> JsonCoder<WindowRailSnapshot>::decode(const Json& json) {
    ObjectReader reader(json);
    WindowRailSnapshot snapshot{
        .entries = reader.required<std::vector<WindowRailItemInfo>>("entries"),
        .activeIndex = reader.required<int64_t>("activeIndex"),
        .locked = reader.required<bool>("locked"),
    };
    if (!reader.ok()) return reader.failure();
    return snapshot;
}

}  // namespace orvane::json
