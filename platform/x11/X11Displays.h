#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/DesktopScene.h"
#include "platform/desktop/Geometry.h"
#include "platform/x11/X11Connection.h"

namespace orvane {

// One monitor of the X screen: a RandR 1.5 monitor, or the whole root when
// the server has no RandR 1.5. Its ID is its first output's XID (stable while
// the output exists); the root stands alone as display 1. A virtual display
// is a monitor without outputs that the host made: its ID and mode are the
// ones the host gave it (see tagVirtualMonitor).
struct X11Monitor {
    uint32_t displayID = 0;
    std::string name{};
    Rect rootPixels{};  // in root-window pixels
    bool isPrimary = false;
    DisplayMode mode{};
    bool isVirtual = false;
    friend bool operator==(const X11Monitor&, const X11Monitor&) = default;
};

// The monitors of the X screen, read through the shared connection and kept
// for a moment (every window-list read needs them, and a read costs a few
// round trips). One point is one pixel on X; the global space has its origin
// at the main monitor's top-left corner.
class X11Displays {
  public:
    static constexpr uint32_t rootDisplayID = 1;
    // How long a reading stays fresh.
    static constexpr std::chrono::milliseconds freshness{250};
    // When the mode gives no usable rate (virtual servers often give none).
    static constexpr double fallbackRefreshHz = 60;

    explicit X11Displays(std::shared_ptr<X11Connection> connection);

    // The monitors in RandR's order; never empty while the connection stands.
    std::vector<X11Monitor> monitors() const;
    // Drops the reading, so that the next call reads the server (after a
    // reported screen change).
    void forget();
    bool hasRandr15() const { return hasRandr15_; }

    // The monitor named `name` is one of the host's virtual displays: it is
    // listed with this ID and mode (points and pixels, which X itself does
    // not know) until untagged. Drops the reading.
    void tagVirtualMonitor(xcb_atom_t name, uint32_t displayID, const DisplayMode& mode);
    void untagVirtualMonitor(xcb_atom_t name);
    // The primary monitor, else the first.
    std::optional<X11Monitor> mainMonitor() const;
    std::optional<X11Monitor> monitor(uint32_t displayID) const;
    // The monitor's bounds in global points (origin at the main monitor).
    std::optional<Rect> globalBounds(uint32_t displayID) const;
    // The main monitor's root-pixel origin, which global points are relative to.
    Point globalOrigin() const;

  private:
    std::vector<X11Monitor> read() const;
    std::vector<X11Monitor> readRandrMonitors() const;
    DisplayMode modeOfOutput(uint32_t output, const Rect& pixels) const;
    X11Monitor rootMonitor() const;

    std::shared_ptr<X11Connection> connection_;
    bool hasRandr15_ = false;
    mutable std::mutex mutex_;
    struct VirtualTag {
        uint32_t displayID = 0;
        DisplayMode mode{};
    };
    std::map<xcb_atom_t, VirtualTag> virtualTags_;
    mutable std::vector<X11Monitor> cached_;
    mutable std::chrono::steady_clock::time_point readAt_{};
};

// The monitor whose primary flag is set, else the first; none for an empty list.
std::optional<X11Monitor> mainOf(const std::vector<X11Monitor>& monitors);

}  // namespace orvane
