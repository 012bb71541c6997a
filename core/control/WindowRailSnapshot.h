#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"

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

    // Its JSON form: one member per field, under the field's name.
    static constexpr auto fields();

    friend bool operator==(const WindowRailItemInfo&, const WindowRailItemInfo&) = default;
};

// The rail's windows in rail order. `activeIndex` is not checked against the list.
struct WindowRailSnapshot {
    std::vector<WindowRailItemInfo> entries;
    int64_t activeIndex = 0;
    bool locked = false;  // the order is frozen while the user steps through it

    // Its JSON form: one member per field, under the field's name.
    static constexpr auto fields();

    friend bool operator==(const WindowRailSnapshot&, const WindowRailSnapshot&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(WindowRailItemInfo);
ORVANE_DECLARE_JSON_CODER(WindowRailSnapshot);
}  // namespace json

}  // namespace orvane
