#pragma once

#include <expected>
#include <functional>
#include <vector>

#include "core/control/WindowInfo.h"
#include "platform/media/CaptureStreamError.h"

namespace orvane {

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
};

}  // namespace orvane
