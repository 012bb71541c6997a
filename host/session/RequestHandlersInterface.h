#pragma once

#include <cstdint>
#include <vector>

#include "core/control/ControlMessage.h"
#include "core/control/WindowInfo.h"

namespace orvane {

// The session's answers to the client's non-streaming requests, as the
// control dispatcher calls them once the session check passed, and the app
// catalog activation pushes. `seatMode`:
// the client streams the isolated seat, so most requests go to its guest.
// RequestHandlers is the session's; a test records the calls.
class RequestHandlersInterface {
  public:
    virtual ~RequestHandlersInterface() = default;

    virtual void handleWindowListRequest() = 0;
    virtual void handleAppCatalogRequest(bool seatMode) = 0;
    virtual void forwardFocusOrLaunchAppToSeat(const ControlMessage::FocusOrLaunchApp& request) = 0;
    virtual void handleBeginWindowManipulation(uint64_t requestID) = 0;
    virtual void handleCloseAppWindow(const ControlMessage::CloseAppWindow& request) = 0;
    virtual void handleMenuBarRequest(const ControlMessage::RequestMenuBar& request, bool seatMode) = 0;
    virtual void handleInvokeMenuItem(const ControlMessage::InvokeMenuItem& request, bool seatMode) = 0;
    virtual void handleListFiles(const ControlMessage::ListFiles& request, bool seatMode) = 0;
    virtual void handleFileDataRequest(const ControlMessage::RequestFileData& request, bool seatMode) = 0;
    virtual void handleUpload(const ControlMessage::UploadFileToMac& request, bool seatMode) = 0;
    virtual void handleClipboardRequest(const ControlMessage& request, bool seatMode) = 0;
    // On the main queue.
    virtual void performIsolatedSeatAction(IsolatedSeatAction action) = 0;
    virtual void refreshAndPushIsolatedSeatStatus() = 0;
    // Activation's push, with the windows it listed.
    virtual void pushInitialAppCatalog(std::vector<WindowInfo> windows) = 0;
};

}  // namespace orvane
