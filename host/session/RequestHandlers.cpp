// Lists, window work, menus and files, with their seat variants. The
// clipboard, paste and seat-status handlers are in RequestHandlersSeat.cpp.

#include "host/session/RequestHandlers.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>

namespace orvane {

namespace {

using namespace std::chrono_literals;

std::vector<WindowInfo> windowsOrEmpty(WindowCatalogInterface::WindowsResult result) {
    return result ? std::move(*result) : std::vector<WindowInfo>{};
}

}  // namespace

template <class Step>
auto RequestHandlers::whenLive(Step step) {
    return [weak = port_.weakSession(), step = std::move(step)](auto&&... args) mutable {
        auto session = weak.lock();
        if (!session || !session->isLive()) return;
        step(std::forward<decltype(args)>(args)...);
    };
}

RequestHandlers::RequestHandlers(RequestPort& port) : port_(port) {}

void RequestHandlers::handleWindowListRequest() {
    if (!port_.isLive()) return;
    // Always the Mac's windows, also while the seat is streamed.
    port_.windowCatalog().fetchWindows(whenLive([this](WindowCatalogInterface::WindowsResult result) {
        (void)port_.sendControl(ControlMessage::WindowList{.windows = windowsOrEmpty(std::move(result))});
    }));
}

void RequestHandlers::handleAppCatalogRequest(bool seatMode) {
    if (!port_.isLive()) return;
    if (seatMode) {
        return forwardToSeat(ControlMessage::RequestAppCatalog{}, [this] { handleAppCatalogRequest(false); });
    }
    port_.windowCatalog().fetchWindows(
        [this, weak = port_.weakSession()](WindowCatalogInterface::WindowsResult result) {
            if (auto session = weak.lock()) sendLocalAppCatalog(windowsOrEmpty(std::move(result)), false);
        });
}

void RequestHandlers::pushInitialAppCatalog(std::vector<WindowInfo> windows) {
    sendLocalAppCatalog(std::move(windows), true);
}

void RequestHandlers::sendLocalAppCatalog(std::vector<WindowInfo> windows, bool focusProbesAfter) {
    if (!port_.isLive()) return;
    port_.appCatalog().fetchApps(std::move(windows), whenLive([this, focusProbesAfter](std::vector<MacAppInfo> apps) {
                                     (void)port_.sendControl(ControlMessage::AppCatalog{.apps = std::move(apps)});
                                     if (!focusProbesAfter || !port_.isLive()) return;
                                     port_.queues().semantic->async([workspace = port_.workspace()] {
                                         workspace->scheduleFocusProbes(true, std::nullopt, 25ms, 180ms);
                                     });
                                 }));
}

void RequestHandlers::forwardFocusOrLaunchAppToSeat(const ControlMessage::FocusOrLaunchApp& request) {
    if (!port_.isLive()) return;
    auto forwarded = request;
    forwarded.useVirtualStage = false;  // the guest has no virtual stage
    forwardToSeat(std::move(forwarded), [] {});
}

void RequestHandlers::handleBeginWindowManipulation(uint64_t requestID) {
    port_.queues().semantic->async(whenLive([this, requestID] {
        auto status = port_.inputInjector().beginWindowManipulation(requestID);
        if (!port_.isLive()) return;
        (void)port_.sendControl(ControlMessage::WindowManipulationState{.status = std::move(status)});
    }));
}

void RequestHandlers::handleCloseAppWindow(const ControlMessage::CloseAppWindow& request) {
    port_.queues().semantic->async(whenLive([this, request] {
        port_.inputInjector().closeTargetWindow(request.bundleID, request.windowID);
        if (port_.isLive()) port_.workspace()->scheduleFocusProbes(false, std::nullopt, 120ms, 380ms);
        refreshWindowsAndAppsAfterClose();
    }));
}

void RequestHandlers::refreshWindowsAndAppsAfterClose() {
    // The app needs a moment to take the window away before the lists show it gone.
    port_.queues().semantic->asyncAfter(
        refreshAfterCloseDelay, whenLive([this] {
            port_.windowCatalog().fetchWindows(
                [this, weak = port_.weakSession()](WindowCatalogInterface::WindowsResult result) {
                    const auto session = weak.lock();
                    if (!session) return;
                    auto windows = windowsOrEmpty(std::move(result));
                    port_.appCatalog().fetchApps(
                        windows, whenLive([this, windows](std::vector<MacAppInfo> apps) mutable {
                            (void)port_.sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
                            (void)port_.sendControl(ControlMessage::AppCatalog{.apps = std::move(apps)});
                        }));
                });
        }));
}

void RequestHandlers::handleMenuBarRequest(const ControlMessage::RequestMenuBar& request, bool seatMode) {
    if (seatMode) {
        if (!port_.isLive()) return;
        // Without the guest the client still gets an answer: an empty tree,
        // sent whatever the session's state by then.
        return forwardToSeat(request, [this] {
            (void)port_.sendControl(ControlMessage::MenuBarTree{.appName = std::string(seatMenuAppName)});
        });
    }
    port_.queues().semantic->async(whenLive([this, request] {
        auto reading = port_.semanticBridge().fetchMenuBarTree(request.bundleID);
        if (!port_.isLive()) return;
        (void)port_.sendControl(ControlMessage::MenuBarTree{.appName = std::move(reading.appName),
                                                            .bundleID = std::move(reading.bundleID),
                                                            .menus = std::move(reading.menus)});
    }));
}

void RequestHandlers::handleInvokeMenuItem(const ControlMessage::InvokeMenuItem& request, bool seatMode) {
    if (seatMode) {
        if (!port_.isLive()) return;
        return forwardToSeat(request, [] {});
    }
    port_.queues().semantic->async(whenLive([this, request] {
        port_.semanticBridge().invokeMenuItem(request.bundleID, request.menuPathID);
        if (port_.isLive()) port_.workspace()->scheduleFocusProbes(false, std::nullopt, 60ms, 220ms);
    }));
}

void RequestHandlers::handleListFiles(const ControlMessage::ListFiles& request, bool seatMode) {
    if (!seatMode) return listFilesLocally(request, true);
    if (!port_.isLive()) return;
    forwardToSeat(request, [this, request] { listFilesLocally(request, false); });
}

void RequestHandlers::handleFileDataRequest(const ControlMessage::RequestFileData& request, bool seatMode) {
    if (!seatMode) return readFileLocally(request, true);
    if (!port_.isLive()) return;
    forwardToSeat(request, [this, request] { readFileLocally(request, false); });
}

void RequestHandlers::handleUpload(const ControlMessage::UploadFileToMac& request, bool seatMode) {
    if (!seatMode) return saveUploadLocally(request, true);
    if (!port_.isLive()) return;
    forwardToSeat(request, [this, request] { saveUploadLocally(request, false); });
}

// The local file work: one check before the service call, and, unless it
// is a seat fallback, one before the reply.
void RequestHandlers::listFilesLocally(const ControlMessage::ListFiles& request, bool guardReply) {
    port_.queues().files->async(whenLive([this, request, guardReply] {
        auto listing = port_.fileService().listDirectory(request.directoryPath, request.includeThumbnails);
        if (guardReply && !port_.isLive()) return;
        (void)port_.sendControl(ControlMessage::FileList{.directoryPath = std::move(listing.directoryPath),
                                                         .parentPath = std::move(listing.parentPath),
                                                         .entries = std::move(listing.entries)});
    }));
}

void RequestHandlers::readFileLocally(const ControlMessage::RequestFileData& request, bool guardReply) {
    port_.queues().files->async(whenLive([this, request, guardReply] {
        auto read = port_.fileService().readFileData(request.path, request.maxDimensionPx);
        if (guardReply && !port_.isLive()) return;
        sendFileData({.path = request.path,
                      .fileName = std::move(read.fileName),
                      .mimeType = std::move(read.mimeType),
                      .data = std::move(read.data),
                      .error = std::move(read.error)});
    }));
}

void RequestHandlers::saveUploadLocally(const ControlMessage::UploadFileToMac& request, bool guardReply) {
    // An upload may be 95 MiB: it is copied once here, and the job's own
    // copies (the queue's task wrappers) share that one.
    auto shared = std::make_shared<const ControlMessage::UploadFileToMac>(request);
    port_.queues().files->async(whenLive([this, shared, guardReply] {
        const ControlMessage::UploadFileToMac& request = *shared;
        auto saved = port_.fileService().saveUploadedFile(request.destinationDirectory, request.fileName, request.data,
                                                          request.openAfterSave);
        if (guardReply && !port_.isLive()) return;
        (void)port_.sendControl(
            ControlMessage::UploadFileResult{.savedPath = std::move(saved.savedPath), .error = std::move(saved.error)});
    }));
}

void RequestHandlers::sendFileData(ControlMessage::FileDataResponse response) {
    const auto sent = port_.sendControl(response);
    if (sent || sent.error() != ControlSendError::tooLargeForTransport || !response.data) return;
    response.error = singleUDPOversizedReadError(response.data->size());
    response.data.reset();
    (void)port_.sendControl(response);
}

std::string RequestHandlers::singleUDPOversizedReadError(size_t dataBytes) {
    // The limit is on the message's JSON, where data travels as base64:
    // 8,683,520 bytes carry at most 6,512,640 bytes of file, shown as 6.2 MB.
    constexpr double dataLimitBytes = static_cast<double>(ControlChannel::singleUDPMessageLimitBytes / 4 * 3);
    const double limitMiB = std::floor(dataLimitBytes / 1'048'576.0 * 10.0) / 10.0;
    return MacFileServiceInterface::oversizedReadError(limitMiB, static_cast<int64_t>(dataBytes));
}

}  // namespace orvane
