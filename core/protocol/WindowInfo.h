#pragma once

#include <cstdint>
#include <string>

#include "core/protocol/JsonCoding.h"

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

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

namespace json {

template <>
struct JsonCoder<WindowInfo> {
    static Json encode(const WindowInfo& window);
    static Decoded<WindowInfo> decode(const Json& json);
};

}  // namespace json

}  // namespace orvane
