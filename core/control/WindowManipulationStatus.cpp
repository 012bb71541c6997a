#include "core/control/WindowManipulationStatus.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto WindowManipulationStatus::fields() {
    return std::tuple{json::field("requestID", &WindowManipulationStatus::requestID),
                      json::field("ok", &WindowManipulationStatus::ok),
                      json::field("canMove", &WindowManipulationStatus::canMove),
                      json::field("canResize", &WindowManipulationStatus::canResize),
                      json::field("isFullScreen", &WindowManipulationStatus::isFullScreen),
                      json::field("width", &WindowManipulationStatus::width),
                      json::field("height", &WindowManipulationStatus::height),
                      json::field("screenWidth", &WindowManipulationStatus::screenWidth),
                      json::field("screenHeight", &WindowManipulationStatus::screenHeight),
                      json::field("appName", &WindowManipulationStatus::appName),
                      json::field("error", &WindowManipulationStatus::error)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(WindowManipulationStatus, FieldTableCoder<WindowManipulationStatus>)

}  // namespace orvane::json
