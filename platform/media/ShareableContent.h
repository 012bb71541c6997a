#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/desktop/Geometry.h"

namespace orvane {

struct ShareableApplication {
    int32_t pid = 0;
    std::string bundleIdentifier{};
    std::string applicationName{};
    friend bool operator==(const ShareableApplication&, const ShareableApplication&) = default;
};

struct ShareableDisplay {
    uint32_t displayID = 0;
    int64_t width = 0;  // points
    int64_t height = 0;
    Rect frame{};  // global points
    friend bool operator==(const ShareableDisplay&, const ShareableDisplay&) = default;
};

struct ShareableWindow {
    uint32_t windowID = 0;
    Rect frame{};
    std::optional<std::string> title{};
    int32_t windowLayer = 0;
    std::optional<ShareableApplication> owningApplication{};
    bool isOnScreen = false;
    friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

// What may be captured right now: the displays (a display mirroring another
// is left out), the windows and the apps that own them.
struct ShareableContent {
    std::vector<ShareableDisplay> displays{};
    std::vector<ShareableWindow> windows{};
    std::vector<ShareableApplication> applications{};
};

struct ShareableContentQuery {
    bool excludeDesktopWindows = true;  // leave out desktop elements (negative layers)
    bool onScreenWindowsOnly = false;
};

// A display, minus some windows.
struct DisplayContentFilter {
    ShareableDisplay display{};
    std::vector<uint32_t> excludedWindowIDs{};
    friend bool operator==(const DisplayContentFilter&, const DisplayContentFilter&) = default;
};

// One window on its own, wherever it is and whatever covers it.
struct WindowContentFilter {
    ShareableWindow window{};
    friend bool operator==(const WindowContentFilter&, const WindowContentFilter&) = default;
};

// What a stream captures.
using ContentFilter = std::variant<DisplayContentFilter, WindowContentFilter>;

}  // namespace orvane
