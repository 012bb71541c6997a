// Lists, window work, menus and files, with their seat variants. The
// clipboard, paste and seat-status handlers are in RequestHandlersSeat.cpp.

#include "host/session/RequestHandlers.h"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "host/session/SessionCore.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// Runs `step(core)` with the session when it still exists and is live.
template <class Step>
auto whenLive(std::weak_ptr<SessionCore> weak, Step step) {
    return [weak = std::move(weak), step = std::move(step)](auto&&... args) mutable {
        auto core = weak.lock();
        if (!core || !core->isLive()) return;
        step(*core, std::forward<decltype(args)>(args)...);
    };
}

std::vector<WindowInfo> windowsOrEmpty(WindowCatalogInterface::WindowsResult result) {
    return result ? std::move(*result) : std::vector<WindowInfo>{};
}

}  // namespace

RequestHandlers::RequestHandlers(SessionCore& core) : core_(core) {}

void RequestHandlers::handleWindowListRequest() {
    if (!core_.isLive()) return;
    // Always the Mac's windows, also while the seat is streamed.
    core_.services.windowCatalog->fetchWindows(
        whenLive(core_.weak_from_this(), [](SessionCore& core, WindowCatalogInterface::WindowsResult result) {
            (void)core.sendControl(ControlMessage::WindowList{.windows = windowsOrEmpty(std::move(result))});
        }));
}

void RequestHandlers::handleAppCatalogRequest(bool seatMode) {
    if (!core_.isLive()) return;
    if (seatMode) {
        return forwardToSeat(ControlMessage::RequestAppCatalog{},
                             [](SessionCore& core) { core.requests.handleAppCatalogRequest(false); });
    }
    core_.services.windowCatalog->fetchWindows(
        [weak = core_.weak_from_this()](WindowCatalogInterface::WindowsResult result) {
            if (auto core = weak.lock()) core->requests.sendLocalAppCatalog(windowsOrEmpty(std::move(result)), false);
        });
}

void RequestHandlers::pushInitialAppCatalog(std::vector<WindowInfo> windows) {
    sendLocalAppCatalog(std::move(windows), true);
}

void RequestHandlers::sendLocalAppCatalog(std::vector<WindowInfo> windows, bool focusProbesAfter) {
    if (!core_.isLive()) return;
    core_.services.appCatalog->fetchApps(
        std::move(windows),
        whenLive(core_.weak_from_this(), [focusProbesAfter](SessionCore& core, std::vector<MacAppInfo> apps) {
            (void)core.sendControl(ControlMessage::AppCatalog{.apps = std::move(apps)});
            if (!focusProbesAfter || !core.isLive()) return;
            core.queues.semantic->async([workspace = core.engines.workspace] {
                workspace->scheduleFocusProbes(true, std::nullopt, 25ms, 180ms);
            });
        }));
}

void RequestHandlers::forwardFocusOrLaunchAppToSeat(const ControlMessage::FocusOrLaunchApp& request) {
    if (!core_.isLive()) return;
    auto forwarded = request;
    forwarded.useVirtualStage = false;  // the guest has no virtual stage
    forwardToSeat(std::move(forwarded), [](SessionCore&) {});
}

void RequestHandlers::handleBeginWindowManipulation(uint64_t requestID) {
    core_.queues.semantic->async(whenLive(core_.weak_from_this(), [requestID](SessionCore& core) {
        auto status = core.engines.inputInjector->beginWindowManipulation(requestID);
        if (!core.isLive()) return;
        (void)core.sendControl(ControlMessage::WindowManipulationState{.status = std::move(status)});
    }));
}

void RequestHandlers::handleCloseAppWindow(const ControlMessage::CloseAppWindow& request) {
    core_.queues.semantic->async(whenLive(core_.weak_from_this(), [request](SessionCore& core) {
        core.engines.inputInjector->closeTargetWindow(request.bundleID, request.windowID);
        if (core.isLive()) core.engines.workspace->scheduleFocusProbes(false, std::nullopt, 120ms, 380ms);
        core.requests.refreshWindowsAndAppsAfterClose();
    }));
}

void RequestHandlers::refreshWindowsAndAppsAfterClose() {
    // The app needs a moment to take the window away before the lists show it gone.
    core_.queues.semantic->asyncAfter(
        refreshAfterCloseDelay, whenLive(core_.weak_from_this(), [](SessionCore& core) {
            core.services.windowCatalog->fetchWindows(
                [weak = core.weak_from_this()](WindowCatalogInterface::WindowsResult result) {
                    auto core = weak.lock();
                    if (!core) return;
                    auto windows = windowsOrEmpty(std::move(result));
                    core->services.appCatalog->fetchApps(
                        windows, whenLive(weak, [windows](SessionCore& core, std::vector<MacAppInfo> apps) mutable {
                            (void)core.sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
                            (void)core.sendControl(ControlMessage::AppCatalog{.apps = std::move(apps)});
                        }));
                });
        }));
}

void RequestHandlers::handleMenuBarRequest(const ControlMessage::RequestMenuBar& request, bool seatMode) {
    if (seatMode) {
        if (!core_.isLive()) return;
        // Without the guest the client still gets an answer: an empty tree,
        // sent whatever the session's state by then.
        return forwardToSeat(request, [](SessionCore& core) {
            (void)core.sendControl(ControlMessage::MenuBarTree{.appName = std::string(seatMenuAppName)});
        });
    }
    core_.queues.semantic->async(whenLive(core_.weak_from_this(), [request](SessionCore& core) {
        auto reading = core.engines.semanticBridge->fetchMenuBarTree(request.bundleID);
        if (!core.isLive()) return;
        (void)core.sendControl(ControlMessage::MenuBarTree{.appName = std::move(reading.appName),
                                                           .bundleID = std::move(reading.bundleID),
                                                           .menus = std::move(reading.menus)});
    }));
}

void RequestHandlers::handleInvokeMenuItem(const ControlMessage::InvokeMenuItem& request, bool seatMode) {
    if (seatMode) {
        if (!core_.isLive()) return;
        return forwardToSeat(request, [](SessionCore&) {});
    }
    core_.queues.semantic->async(whenLive(core_.weak_from_this(), [request](SessionCore& core) {
        core.engines.semanticBridge->invokeMenuItem(request.bundleID, request.menuPathID);
        if (core.isLive()) core.engines.workspace->scheduleFocusProbes(false, std::nullopt, 60ms, 220ms);
    }));
}

void RequestHandlers::handleListFiles(const ControlMessage::ListFiles& request, bool seatMode) {
    if (!seatMode) return listFilesLocally(request, true);
    if (!core_.isLive()) return;
    forwardToSeat(request, [request](SessionCore& core) { core.requests.listFilesLocally(request, false); });
}

void RequestHandlers::handleFileDataRequest(const ControlMessage::RequestFileData& request, bool seatMode) {
    if (!seatMode) return readFileLocally(request, true);
    if (!core_.isLive()) return;
    forwardToSeat(request, [request](SessionCore& core) { core.requests.readFileLocally(request, false); });
}

void RequestHandlers::handleUpload(const ControlMessage::UploadFileToMac& request, bool seatMode) {
    if (!seatMode) return saveUploadLocally(request, true);
    if (!core_.isLive()) return;
    forwardToSeat(request, [request](SessionCore& core) { core.requests.saveUploadLocally(request, false); });
}

// The local file work: one check before the service call, and, unless it
// is a seat fallback, one before the reply.
void RequestHandlers::listFilesLocally(const ControlMessage::ListFiles& request, bool guardReply) {
    core_.queues.files->async(whenLive(core_.weak_from_this(), [request, guardReply](SessionCore& core) {
        auto listing = core.engines.fileService->listDirectory(request.directoryPath, request.includeThumbnails);
        if (guardReply && !core.isLive()) return;
        (void)core.sendControl(ControlMessage::FileList{.directoryPath = std::move(listing.directoryPath),
                                                        .parentPath = std::move(listing.parentPath),
                                                        .entries = std::move(listing.entries)});
    }));
}

void RequestHandlers::readFileLocally(const ControlMessage::RequestFileData& request, bool guardReply) {
    core_.queues.files->async(whenLive(core_.weak_from_this(), [request, guardReply](SessionCore& core) {
        auto read = core.engines.fileService->readFileData(request.path, request.maxDimensionPx);
        if (guardReply && !core.isLive()) return;
        core.requests.sendFileData({.path = request.path,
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
    core_.queues.files->async(whenLive(core_.weak_from_this(), [shared, guardReply](SessionCore& core) {
        const ControlMessage::UploadFileToMac& request = *shared;
        auto saved = core.engines.fileService->saveUploadedFile(request.destinationDirectory, request.fileName,
                                                                request.data, request.openAfterSave);
        if (guardReply && !core.isLive()) return;
        (void)core.sendControl(
            ControlMessage::UploadFileResult{.savedPath = std::move(saved.savedPath), .error = std::move(saved.error)});
    }));
}

void RequestHandlers::sendFileData(ControlMessage::FileDataResponse response) {
    const auto sent = core_.sendControl(response);
    if (sent || sent.error() != ControlSendError::tooLargeForTransport || !response.data) return;
    response.error = singleUDPOversizedReadError(response.data->size());
    response.data.reset();
    (void)core_.sendControl(response);
}

std::string RequestHandlers::singleUDPOversizedReadError(size_t dataBytes) {
    // The limit is on the message's JSON, where data travels as base64:
    // 8,683,520 bytes carry at most 6,512,640 bytes of file, shown as 6.2 MB.
    constexpr double dataLimitBytes = static_cast<double>(ControlChannel::singleUDPMessageLimitBytes / 4 * 3);
    const double limitMiB = std::floor(dataLimitBytes / 1'048'576.0 * 10.0) / 10.0;
    return MacFileServiceInterface::oversizedReadError(limitMiB, static_cast<int64_t>(dataBytes));
}

}  // namespace orvane
