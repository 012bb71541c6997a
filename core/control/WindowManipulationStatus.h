#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/JsonCoding.h"

namespace orvane {

// The host's answer to a request to move or resize a window live: whether a
// manipulation session is open and what the window allows.
struct WindowManipulationStatus {
    // The error texts the host sends; with an error, `ok` is false.
    static constexpr std::string_view errorAxNotTrusted = "ax-not-trusted";  // no accessibility permission
    static constexpr std::string_view errorNoWindow = "no-window";
    static constexpr std::string_view errorFullScreen = "fullscreen";
    static constexpr std::string_view errorFixed = "fixed";  // the window's size cannot change

    uint64_t requestID = 0;  // of the request being answered
    bool ok = false;
    bool canMove = false;
    bool canResize = false;
    bool isFullScreen = false;
    double width = 0;  // window size in points
    double height = 0;
    double screenWidth = 0;  // the screen area the window is on, in points
    double screenHeight = 0;
    std::optional<std::string> appName{};
    std::optional<std::string> error{};

    // Its JSON form: one member per field, under the field's name.
    static constexpr auto fields();

    friend bool operator==(const WindowManipulationStatus&, const WindowManipulationStatus&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(WindowManipulationStatus);
}  // namespace json

}  // namespace orvane
