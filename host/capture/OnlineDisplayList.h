#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/control/DisplayInfo.h"
#include "platform/desktop/DisplayConfiguration.h"
#include "platform/desktop/ScreenList.h"
#include "platform/desktop/WindowServer.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The online displays as the clients see them: one record per display, in
// the window server's order, with its name, pixel size, scale, rate and
// origin. Which display is the virtual one is the caller's to say (the
// VirtualDisplayManager's record).
//
// It keeps no state but its services and never waits; any thread may ask.
class OnlineDisplayList {
  public:
    struct Parts {
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<DisplayConfiguration> displays;
        std::shared_ptr<const ScreenList> screens;
        // Screen names are read only on this queue (the user interface's).
        std::shared_ptr<SerialQueue> mainQueue;
    };

    explicit OnlineDisplayList(Parts parts);

    // Screen names are read only on the main queue; elsewhere the virtual
    // display (`virtualDisplayID`, 0 for none) is "Orvane Retina 虚拟屏", the
    // main one "Mac 主显示器", others "显示器 #<ID>". A display whose mode
    // cannot be read counts at least 320 × 240 pixels, scale 1 and 60 Hz.
    std::vector<DisplayInfo> list(uint32_t virtualDisplayID) const;

  private:
    const Parts parts_;
};

}  // namespace orvane
