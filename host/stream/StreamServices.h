#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "host/api/AppCatalogInterface.h"
#include "host/api/HostAudioMuteGuardInterface.h"
#include "host/api/HostSessionWindowLockInterface.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/capture/NightShiftColorFilterInterface.h"
#include "host/capture/VirtualDisplayManagerInterface.h"
#include "host/stream/ReconnectAnchorCache.h"

namespace orvane {

// The app-wide components the streaming side of a session uses but does not
// own: the displays, windows and apps it captures and rearranges, the
// pointer fence, the speaker mute, the night-shift filter, the window lock
// and rail that bring the front window back, the isolated seat a stream may
// show, and where rotation traces go. The app hands them to the stream maker;
// the session never holds them. All are required except the night-shift
// filter, the reconnect anchors, the seat manager and the trace file.
struct StreamServices {
    std::shared_ptr<VirtualDisplayManagerInterface> virtualDisplayManager;
    std::shared_ptr<WindowCatalogInterface> windowCatalog;
    std::shared_ptr<AppCatalogInterface> appCatalog;
    std::shared_ptr<PhysicalMouseFenceInterface> physicalMouseFence;
    std::shared_ptr<HostAudioMuteGuardInterface> audioMuteGuard;
    std::shared_ptr<NightShiftColorFilterInterface> nightShiftFilter{};  // optional
    std::shared_ptr<WindowRailEngineInterface> windowRail;
    std::shared_ptr<HostSessionWindowLockInterface> windowLock;
    std::shared_ptr<ReconnectAnchorCache> reconnectAnchors{};
    // None: the session's (see StreamSessionPort::isolatedSeat). Its calls
    // go to the main queue.
    std::shared_ptr<IsolatedSeatManagerInterface> isolatedSeatManager{};
    std::optional<std::filesystem::path> rotationTraceFile{};
    // The current bounds of a display in global coordinates.
    std::function<std::optional<DisplayRect>(uint32_t displayID)> displayBounds;
};

}  // namespace orvane
