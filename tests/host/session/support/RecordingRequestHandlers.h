#pragma once

// The request handlers as the dispatcher and activation call them, each
// call one line of the event log.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "host/session/RequestHandlersInterface.h"
#include "tests/host/server/support/EventLog.h"

namespace orvane::testing {

// The request handlers as the dispatcher calls them, each call one line of
// the event log.
class RecordingRequestHandlers final : public RequestHandlersInterface {
  public:
    explicit RecordingRequestHandlers(EventLog& log) : log_(log) {}

    void handleWindowListRequest() override { log_.add("requests.windowList"); }
    void handleAppCatalogRequest(bool seatMode) override { add("appCatalog", seatMode); }
    void forwardFocusOrLaunchAppToSeat(const ControlMessage::FocusOrLaunchApp& request) override {
        log_.add("requests.focusOrLaunchToSeat(" + request.bundleID + ")");
    }
    void handleBeginWindowManipulation(uint64_t requestID) override {
        log_.add(fmt::format("requests.beginManipulation({})", requestID));
    }
    void handleCloseAppWindow(const ControlMessage::CloseAppWindow& request) override {
        log_.add("requests.closeAppWindow(" + request.bundleID + ")");
    }
    void handleMenuBarRequest(const ControlMessage::RequestMenuBar&, bool seatMode) override {
        add("menuBar", seatMode);
    }
    void handleInvokeMenuItem(const ControlMessage::InvokeMenuItem&, bool seatMode) override {
        add("invokeMenuItem", seatMode);
    }
    void handleListFiles(const ControlMessage::ListFiles&, bool seatMode) override { add("listFiles", seatMode); }
    void handleFileDataRequest(const ControlMessage::RequestFileData&, bool seatMode) override {
        add("fileData", seatMode);
    }
    void handleUpload(const ControlMessage::UploadFileToMac&, bool seatMode) override { add("upload", seatMode); }
    void handleClipboardRequest(const ControlMessage& request, bool seatMode) override {
        add(std::string(request.caseName()), seatMode);
    }
    void performIsolatedSeatAction(IsolatedSeatAction) override { log_.add("requests.seatAction"); }
    void refreshAndPushIsolatedSeatStatus() override { log_.add("requests.seatStatus"); }
    void pushInitialAppCatalog(std::vector<WindowInfo> windows) override {
        log_.add(fmt::format("requests.initialCatalog({})", windows.size()));
    }

  private:
    void add(const std::string& what, bool seatMode) { log_.add(fmt::format("requests.{}(seat={})", what, seatMode)); }

    EventLog& log_;
};

}  // namespace orvane::testing
