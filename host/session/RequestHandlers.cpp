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
    return [weak = parts_.lifecycle.weakSession(), step = std::move(step)](auto&&... args) mutable {
        auto session = weak.lock();
        if (!session || !session->isLive()) return;
        step(std::forward<decltype(args)>(args)...);
    };
}

RequestHandlers::RequestHandlers(Parts parts) : parts_(parts) {}

void RequestHandlers::handleWindowListRequest() {
    if (!parts_.lifecycle.isLive()) return;
    // Always the Mac's windows, also while the seat is streamed.
    parts_.services.windowCatalog->fetchWindows(whenLive([this](WindowCatalogInterface::WindowsResult result) {
        (void)parts_.control.sendControl(ControlMessage::WindowList{.windows = windowsOrEmpty(std::move(result))});
    }));
}

void RequestHandlers::handleAppCatalogRequest(bool seatMode) {
    if (!parts_.lifecycle.isLive()) return;
    if (seatMode) {
        return forwardToSeat(ControlMessage::RequestAppCatalog{}, [this] { handleAppCatalogRequest(false); });
    }
    parts_.services.windowCatalog->fetchWindows(
        [this, weak = parts_.lifecycle.weakSession()](WindowCatalogInterface::WindowsResult result) {
            if (auto session = weak.lock()) sendLocalAppCatalog(windowsOrEmpty(std::move(result)), false);
        });
}

void RequestHandlers::pushInitialAppCatalog(std::vector<WindowInfo> windows) {
    sendLocalAppCatalog(std::move(windows), true);
}

void RequestHandlers::sendLocalAppCatalog(std::vector<WindowInfo> windows, bool focusProbesAfter) {
    if (!parts_.lifecycle.isLive()) return;
    parts_.services.appCatalog->fetchApps(
        std::move(windows), whenLive([this, focusProbesAfter](std::vector<MacAppInfo> apps) {
            (void)parts_.control.sendControl(ControlMessage::AppCatalog{.apps = std::move(apps)});
            if (!focusProbesAfter || !parts_.lifecycle.isLive()) return;
            parts_.queues.queues().semantic->async([workspace = parts_.engines.workspace] {
                workspace->scheduleFocusProbes(true, std::nullopt, 25ms, 180ms);
            });
        }));
}

void RequestHandlers::forwardFocusOrLaunchAppToSeat(const ControlMessage::FocusOrLaunchApp& request) {
    if (!parts_.lifecycle.isLive()) return;
    auto forwarded = request;
    forwarded.useVirtualStage = false;  // the guest has no virtual stage
    forwardToSeat(std::move(forwarded), [] {});
}

void RequestHandlers::handleBeginWindowManipulation(uint64_t requestID) {
    parts_.queues.queues().semantic->async(whenLive([this, requestID] {
        auto status = parts_.engines.inputInjector->beginWindowManipulation(requestID);
        if (!parts_.lifecycle.isLive()) return;
        (void)parts_.control.sendControl(ControlMessage::WindowManipulationState{.status = std::move(status)});
    }));
}

void RequestHandlers::handleCloseAppWindow(const ControlMessage::CloseAppWindow& request) {
    parts_.queues.queues().semantic->async(whenLive([this, request] {
        parts_.engines.inputInjector->closeTargetWindow(request.bundleID, request.windowID);
        if (parts_.lifecycle.isLive()) parts_.engines.workspace->scheduleFocusProbes(false, std::nullopt, 120ms, 380ms);
        refreshWindowsAndAppsAfterClose();
    }));
}

void RequestHandlers::refreshWindowsAndAppsAfterClose() {
    // The app needs a moment to take the window away before the lists show it gone.
    parts_.queues.queues().semantic->asyncAfter(
        refreshAfterCloseDelay, whenLive([this] {
            parts_.services.windowCatalog->fetchWindows(
                [this, weak = parts_.lifecycle.weakSession()](WindowCatalogInterface::WindowsResult result) {
                    const auto session = weak.lock();
                    if (!session) return;
                    auto windows = windowsOrEmpty(std::move(result));
                    parts_.services.appCatalog->fetchApps(
                        windows, whenLive([this, windows](std::vector<MacAppInfo> apps) mutable {
                            (void)parts_.control.sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
                            (void)parts_.control.sendControl(ControlMessage::AppCatalog{.apps = std::move(apps)});
                        }));
                });
        }));
}

void RequestHandlers::handleMenuBarRequest(const ControlMessage::RequestMenuBar& request, bool seatMode) {
    if (seatMode) {
        if (!parts_.lifecycle.isLive()) return;
        // Without the guest the client still gets an answer: an empty tree,
        // sent whatever the session's state by then.
        return forwardToSeat(request, [this] {
            (void)parts_.control.sendControl(ControlMessage::MenuBarTree{.appName = std::string(seatMenuAppName)});
        });
    }
    parts_.queues.queues().semantic->async(whenLive([this, request] {
        auto reading = parts_.engines.semanticBridge->fetchMenuBarTree(request.bundleID);
        if (!parts_.lifecycle.isLive()) return;
        (void)parts_.control.sendControl(ControlMessage::MenuBarTree{.appName = std::move(reading.appName),
                                                                     .bundleID = std::move(reading.bundleID),
                                                                     .menus = std::move(reading.menus)});
    }));
}

void RequestHandlers::handleInvokeMenuItem(const ControlMessage::InvokeMenuItem& request, bool seatMode) {
    if (seatMode) {
        if (!parts_.lifecycle.isLive()) return;
        return forwardToSeat(request, [] {});
    }
    parts_.queues.queues().semantic->async(whenLive([this, request] {
        parts_.engines.semanticBridge->invokeMenuItem(request.bundleID, request.menuPathID);
        if (parts_.lifecycle.isLive()) parts_.engines.workspace->scheduleFocusProbes(false, std::nullopt, 60ms, 220ms);
    }));
}

void RequestHandlers::handleListFiles(const ControlMessage::ListFiles& request, bool seatMode) {
    if (!seatMode) return listFilesLocally(request, true);
    if (!parts_.lifecycle.isLive()) return;
    forwardToSeat(request, [this, request] { listFilesLocally(request, false); });
}

void RequestHandlers::handleFileDataRequest(const ControlMessage::RequestFileData& request, bool seatMode) {
    if (!seatMode) return readFileLocally(request, true);
    if (!parts_.lifecycle.isLive()) return;
    forwardToSeat(request, [this, request] { readFileLocally(request, false); });
}

void RequestHandlers::handleUpload(const ControlMessage::UploadFileToMac& request, bool seatMode) {
    if (!seatMode) return saveUploadLocally(request, true);
    if (!parts_.lifecycle.isLive()) return;
    forwardToSeat(request, [this, request] { saveUploadLocally(request, false); });
}

// The local file work: one check before the service call, and, unless it
// is a seat fallback, one before the reply.
void RequestHandlers::listFilesLocally(const ControlMessage::ListFiles& request, bool guardReply) {
    parts_.queues.queues().files->async(whenLive([this, request, guardReply] {
        auto listing = parts_.engines.fileService->listDirectory(request.directoryPath, request.includeThumbnails);
        if (guardReply && !parts_.lifecycle.isLive()) return;
        (void)parts_.control.sendControl(ControlMessage::FileList{.directoryPath = std::move(listing.directoryPath),
                                                                  .parentPath = std::move(listing.parentPath),
                                                                  .entries = std::move(listing.entries)});
    }));
}

void RequestHandlers::readFileLocally(const ControlMessage::RequestFileData& request, bool guardReply) {
    parts_.queues.queues().files->async(whenLive([this, request, guardReply] {
        auto read = parts_.engines.fileService->readFileData(request.path, request.maxDimensionPx);
        if (guardReply && !parts_.lifecycle.isLive()) return;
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
    parts_.queues.queues().files->async(whenLive([this, shared, guardReply] {
        const ControlMessage::UploadFileToMac& request = *shared;
        auto saved = parts_.engines.fileService->saveUploadedFile(request.destinationDirectory, request.fileName,
                                                                  request.data, request.openAfterSave);
        if (guardReply && !parts_.lifecycle.isLive()) return;
        (void)parts_.control.sendControl(
            ControlMessage::UploadFileResult{.savedPath = std::move(saved.savedPath), .error = std::move(saved.error)});
    }));
}

void RequestHandlers::sendFileData(ControlMessage::FileDataResponse response) {
    const auto sent = parts_.control.sendControl(response);
    if (sent || sent.error() != ControlSendError::tooLargeForTransport || !response.data) return;
    response.error = singleUDPOversizedReadError(response.data->size());
    response.data.reset();
    (void)parts_.control.sendControl(response);
}

std::string RequestHandlers::singleUDPOversizedReadError(size_t dataBytes) {
    // The limit is on the message's JSON, where data travels as base64:
    // 8,683,520 bytes carry at most 6,512,640 bytes of file, shown as 6.2 MB.
    constexpr double dataLimitBytes = static_cast<double>(ControlChannel::singleUDPMessageLimitBytes / 4 * 3);
    const double limitMiB = std::floor(dataLimitBytes / 1'048'576.0 * 10.0) / 10.0;
    return MacFileServiceInterface::oversizedReadError(limitMiB, static_cast<int64_t>(dataBytes));
}

}  // namespace orvane
