#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "core/control/WindowInfo.h"
#include "platform/desktop/Geometry.h"
#include "platform/media/CaptureStreamError.h"

namespace orvane {

// One window to focus and bring to a size.
struct WindowResizeRequest {
    uint32_t windowID = 0;
    int64_t width = 0;  // points; 0 or less in either keeps the size
    int64_t height = 0;
    bool focus = false;
};

// The window list the host shows its clients (in `welcome`, window-list
// replies and the app catalog), as the server hands it to every session.
class WindowCatalogInterface {
  public:
    using WindowsResult = std::expected<std::vector<WindowInfo>, CaptureStreamError>;
    using WindowsCompletion = std::function<void(WindowsResult)>;

    virtual ~WindowCatalogInterface() = default;

    // The listable app windows, ranked (preferred apps first, then on-screen
    // windows, then by app name and title). Fails with the screen-capture
    // service's own error, for instance without screen-recording access; the
    // caller then shows an empty list. The completion runs once, on the
    // catalog's queue.
    virtual void fetchWindows(WindowsCompletion completion) = 0;

    // The on-screen windows of regular apps, front to back, straight from
    // the window server: cheap enough to run after every click. Empty when
    // the server gives no list; a catalog that drives no desktop has none.
    virtual std::vector<WindowInfo> fetchOnscreenWindowsFast() const { return {}; }

    // Focuses and resizes one window; completes once with its bounds
    // afterwards (none when the window is not listed). A catalog that drives
    // no desktop completes at once with none.
    virtual void resizeAndFocusWindow(WindowResizeRequest /*request*/,
                                      std::function<void(std::optional<Rect>)> completion) {
        if (completion) completion(std::nullopt);
    }
};

}  // namespace orvane
