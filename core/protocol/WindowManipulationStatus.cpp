#include "core/protocol/WindowManipulationStatus.h"

namespace orvane::json {

Json JsonCoder<WindowManipulationStatus>::encode(const WindowManipulationStatus& status) {
    return ObjectWriter()
        .field("requestID", status.requestID)
        .field("ok", status.ok)
        .field("canMove", status.canMove)
        .field("canResize", status.canResize)
        .field("isFullScreen", status.isFullScreen)
        .field("width", status.width)
        .field("height", status.height)
        .field("screenWidth", status.screenWidth)
        .field("screenHeight", status.screenHeight)
        .field("appName", status.appName)
        .field("error", status.error)
        .take();
}

Decoded<WindowManipulationStatus> JsonCoder<WindowManipulationStatus>::decode(const Json& json) {
    ObjectReader reader(json);
    WindowManipulationStatus status{
        .requestID = reader.required<uint64_t>("requestID"),
        .ok = reader.required<bool>("ok"),
        .canMove = reader.required<bool>("canMove"),
        .canResize = reader.required<bool>("canResize"),
        .isFullScreen = reader.required<bool>("isFullScreen"),
        .width = reader.required<double>("width"),
        .height = reader.required<double>("height"),
        .screenWidth = reader.required<double>("screenWidth"),
        .screenHeight = reader.required<double>("screenHeight"),
        .appName = reader.optional<std::string>("appName"),
        .error = reader.optional<std::string>("error"),
    };
    if (!reader.ok()) return reader.failure();
    return status;
}

}  // namespace orvane::json
