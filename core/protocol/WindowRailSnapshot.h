#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/protocol/JsonCoding.h"

namespace orvane {

// One window of the window rail.
struct WindowRailItemInfo {
    // The rail's identifier of the window, sent back by the client to focus or
    // close it: "wid:<window number>", or "pid:<process id>:main" for an
    // application window known only through its process.
    std::string id;
    uint32_t windowNumber = 0;
    std::string bundleID;
    std::string appName;
    std::string title;
    bool isOnScreen = false;
    std::optional<Bytes> iconPNG{};  // the owning application's icon

    friend bool operator==(const WindowRailItemInfo&, const WindowRailItemInfo&) = default;
};

// The rail's windows in rail order. `activeIndex` is not checked against the list.
struct WindowRailSnapshot {
    std::vector<WindowRailItemInfo> entries;
    int64_t activeIndex = 0;
    bool locked = false;  // the order is frozen while the user steps through it

    friend bool operator==(const WindowRailSnapshot&, const WindowRailSnapshot&) = default;
};

}  // namespace orvane

namespace orvane::json {

template <>
struct JsonCoder<WindowRailItemInfo> {
    static Json encode(const WindowRailItemInfo& item);
    static Decoded<WindowRailItemInfo> decode(const Json& json);
};

template <>
struct JsonCoder<WindowRailSnapshot> {
    static Json encode(const WindowRailSnapshot& snapshot);
    static Decoded<WindowRailSnapshot> decode(const Json& json);
};

}  // namespace orvane::json
