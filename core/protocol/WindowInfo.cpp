#include "core/protocol/WindowInfo.h"

namespace orvane::json {

Json JsonCoder<WindowInfo>::encode(const WindowInfo& w) {
    return ObjectWriter()
        .field("windowID", w.windowID)
        .field("appName", w.appName)
        .field("title", w.title)
        .field("bundleID", w.bundleID)
        .field("frameX", w.frameX)
        .field("frameY", w.frameY)
        .field("width", w.width)
        .field("height", w.height)
        .field("isOnScreen", w.isOnScreen)
        .take();
}

Decoded<WindowInfo> JsonCoder<WindowInfo>::decode(const Json& json) {
    ObjectReader r(json);
    WindowInfo w{
        .windowID = r.required<uint32_t>("windowID"),
        .appName = r.required<std::string>("appName"),
        .title = r.required<std::string>("title"),
        .bundleID = r.required<std::string>("bundleID"),
        .frameX = r.required<double>("frameX"),
        .frameY = r.required<double>("frameY"),
        .width = r.required<double>("width"),
        .height = r.required<double>("height"),
        .isOnScreen = r.required<bool>("isOnScreen"),
    };
    if (!r.ok()) return r.failure();
    return w;
}

}  // namespace orvane::json
