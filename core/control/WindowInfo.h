#pragma once

#include <cstdint>
#include <string>

#include "core/common/JsonCoding.h"

namespace orvane {

// One window on the Mac as the host lists it in `welcome` and `windowList`.
// Its identity in lists is windowID. Frames are in global desktop points.
struct WindowInfo {
    uint32_t windowID = 0;
    std::string appName{};
    std::string title{};  // may be empty
    std::string bundleID{};
    double frameX = 0;
    double frameY = 0;
    double width = 0;
    double height = 0;
    bool isOnScreen = false;

    uint32_t id() const { return windowID; }

    // Its JSON form: one member per field, under the field's name.
    static constexpr auto fields();

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(WindowInfo);
}  // namespace json

}  // namespace orvane
