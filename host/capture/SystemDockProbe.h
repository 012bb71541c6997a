#pragma once

#include <cstdint>
#include <memory>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Preferences.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace orvane {

// Tells whether the Dock followed the desktop onto a display, by reading the
// Dock's preferences and its list's frame through accessibility. Whatever it
// cannot read counts as visible: a repair on a guess would tear the
// mirroring down for nothing. The repair itself (un-mirror, pause, mirror
// again) is the VirtualDisplayManager's, under its topology lock.
//
// It keeps no state but its services and never waits; any thread may ask.
class SystemDockProbe {
  public:
    struct Parts {
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<const Workspace> workspace;
        std::shared_ptr<const Accessibility> accessibility;
        std::shared_ptr<const Preferences> preferences;
    };

    explicit SystemDockProbe(Parts parts);

    // True when the Dock need not be repaired for the display: it hides
    // itself, the process may not read it, the display is smaller than
    // 320 × 240 points or the Dock or its list cannot be read, or its list
    // (at least 16 points each way) lies on the display.
    bool isVisibleOnDisplay(uint32_t displayID) const;

  private:
    const Parts parts_;
};

}  // namespace orvane
