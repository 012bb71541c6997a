#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/DesktopScene.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// One entry of the window server's window list. Every key may be missing, as
// in the platform's own list (the alpha included), and callers drop an entry
// that lacks one they need. `name` is given only to a process allowed to
// record the screen.
struct WindowListEntry {
    std::optional<uint32_t> number{};
    std::optional<int32_t> layer{};
    std::optional<int32_t> ownerPid{};
    std::optional<std::string> ownerName{};
    std::optional<std::string> name{};
    std::optional<Rect> bounds{};
    std::optional<double> alpha{};
    bool isOnScreen = false;
    friend bool operator==(const WindowListEntry&, const WindowListEntry&) = default;
};

// The list's options as the platform numbers them: 1 on-screen only, 16
// excluding desktop elements, 17 both; a single window (8) is window().
struct WindowListQuery {
    bool onScreenOnly = true;
    bool excludeDesktopElements = true;  // windows of a negative layer
};

// The window server as the host reads it: the windows front to back, one
// window at a time, and the displays with their modes and mirror sets.
// Synchronous and cheap; every member may be called from any thread.
class WindowServer {
  public:
    virtual ~WindowServer() = default;

    // The window list, front to back; none when the server gives no list.
    virtual std::optional<std::vector<WindowListEntry>> windowList(WindowListQuery query) const = 0;

    // The one window with this number, whether on screen or not; none when
    // the server does not list it.
    virtual std::optional<WindowListEntry> window(uint32_t windowNumber) const = 0;

    // The online displays in the server's order.
    virtual std::vector<uint32_t> onlineDisplays() const = 0;
    // The displays that are drawable now (online and awake, mirrored ones too),
    // at most maxActiveDisplays of them.
    virtual std::vector<uint32_t> activeDisplays() const = 0;
    static constexpr size_t maxActiveDisplays = 16;
    virtual uint32_t mainDisplayID() const = 0;
    // A display's bounds in global points; none for an unknown display.
    virtual std::optional<Rect> displayBounds(uint32_t displayID) const = 0;
    // A display's current mode; none for an unknown display.
    virtual std::optional<DisplayMode> currentMode(uint32_t displayID) const = 0;
    // The primary display of the mirror set `displayID` belongs to: the
    // display itself when it mirrors nothing, 0 when it is unknown.
    virtual uint32_t mirrorSetPrimary(uint32_t displayID) const = 0;
};

}  // namespace orvane
