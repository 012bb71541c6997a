#include "core/protocol/MacAppInfo.h"

namespace orvane::json {

Json JsonCoder<MacAppInfo>::encode(const MacAppInfo& app) {
    return ObjectWriter()
        .field("bundleID", app.bundleID)
        .field("name", app.name)
        .field("isRunning", app.isRunning)
        .field("windowCount", app.windowCount)
        .field("primaryWindowID", app.primaryWindowID)
        .field("iconPNG", app.iconPNG)
        .take();
}

Decoded<MacAppInfo> JsonCoder<MacAppInfo>::decode(const Json& json) {
    ObjectReader reader(json);
    MacAppInfo app{
        .bundleID = reader.required<std::string>("bundleID"),
        .name = reader.required<std::string>("name"),
        .isRunning = reader.required<bool>("isRunning"),
        .windowCount = reader.required<int64_t>("windowCount"),
        .primaryWindowID = reader.optional<uint32_t>("primaryWindowID"),
        .iconPNG = reader.optional<Bytes>("iconPNG"),
    };
    if (!reader.ok()) return reader.failure();
    return app;
}

}  // namespace orvane::json
