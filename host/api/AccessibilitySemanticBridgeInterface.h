#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/control/FocusedElementState.h"
#include "core/control/MacMenuItem.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// The menu bar of an app as the accessibility bridge reads it.
struct MenuBarReading {
    std::string appName{};
    std::string bundleID{};
    std::vector<MacMenuItem> menus{};
    friend bool operator==(const MenuBarReading&, const MenuBarReading&) = default;
};

// A session's own accessibility bridge as the request handlers use it: one
// per session, with its own lock. Every call may block briefly on the
// accessibility interface, so the session makes them on its semantic queue.
class AccessibilitySemanticBridgeInterface {
  public:
    virtual ~AccessibilitySemanticBridgeInterface() = default;

    // The menu bar of the given app, or of the frontmost one without an ID.
    virtual MenuBarReading fetchMenuBarTree(const std::optional<std::string>& bundleID) = 0;
    // Presses the menu item at the path; true when the press succeeded.
    virtual bool invokeMenuItem(const std::string& bundleID, const std::string& menuPathID) = 0;
    // The focused element under the point (global points), or the
    // system-wide focus without one; nothing when none can be read. A bridge
    // that reads no accessibility tree finds nothing.
    virtual std::optional<FocusedElementState> inspectFocusedElement(std::optional<Point> /*screenPoint*/) {
        return std::nullopt;
    }
};

}  // namespace orvane
