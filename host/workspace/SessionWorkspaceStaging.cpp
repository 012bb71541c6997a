#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/workspace/SessionWorkspace.h"

#include "host/capture/VirtualDisplayWindowMagnet.h"
#include "host/workspace/StagingPolicy.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// The waits of a focus-or-launch job. Past one the job goes on as if the
// call had found nothing.
struct FocusOrLaunchWaits {
    // A placement may launch the app first (the catalog gives a launch
    // 10 s) and then checks the window twice.
    static constexpr auto placement = 30s;
    // The window catalog reads the bounds 50 ms after its writes.
    static constexpr auto windowResize = 5s;
    static constexpr auto windowList = 5s;
    static constexpr auto appList = 5s;
    // Building or switching the virtual display takes a few seconds at most.
    static constexpr auto displayReconfig = 15s;
    // Two refit passes 22 ms apart.
    static constexpr auto windowRefit = 5s;
};

// The focus probes a staging job asks for: forced after the app came
// forward on the Mac's own screen (the client switched apps itself, so it
// hears the state even when it looks the same), unforced once a capture of
// the app started.
struct FocusOrLaunchProbes {
    static constexpr auto frontFast = 50ms;
    static constexpr auto frontSettle = 260ms;
    static constexpr auto capturedFast = 55ms;
    static constexpr auto capturedSettle = 180ms;
};

constexpr std::string_view noWindowForSingleWindowText =
    "未找到该应用的可用窗口，请确认应用已在 Mac 上打开至少一个窗口。";
constexpr std::string_view noWindowForVirtualStageText =
    "未能打开或定位该应用的可见窗口，请确认该应用已在 Mac 上新建至少一个窗口。";
constexpr std::string_view noDisplayNoWindowText =
    "虚拟屏创建失败且未找到目标应用窗口，请检查 Mac 屏幕录制与辅助功能权限。";

Rect stagedDisplayRect(const DisplayRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace

struct SessionWorkspace::StagingRun {
    ControlMessage::FocusOrLaunchApp request;
    StreamConfig active;  // the active stream when the job began
    StageSize stage;
    StreamConfig base;  // every configuration the job applies starts here
    // A virtual stage's display, once acquired and its bounds known.
    std::optional<VirtualDisplaySpec> spec{};
    uint32_t previousDisplayID = 0;
    std::optional<DisplayRect> previousBounds{};
    uint32_t displayID = 0;
    DisplayRect bounds{};

    // The requested window when the catalog found none.
    std::optional<uint32_t> windowOr(const FocusAppResult& result) const {
        return result.windowID ? result.windowID : request.windowID;
    }
};

void SessionWorkspace::runFocusOrLaunchAppJob(JobContext& job, const ControlMessage::FocusOrLaunchApp& request) {
    auto session = liveSession();
    if (!session) return;
    // One app replaces any split stage.
    const auto active = stream_->withState([](WorkspaceStateView& s) {
        s.activeSplitLayout.reset();
        return s.activeConfig;
    });
    session.reset();
    const auto stage = StagingPolicy::stageSize(request.targetWidthPx, request.targetHeightPx, request.scaleFactor);
    StagingRun run{.request = request,
                   .active = active,
                   .stage = stage,
                   .base = StagingPolicy::baseConfiguration(active, stage, request.bundleID)};
    const auto choice = StagingPolicy::choosePath(active.mode, request.useVirtualStage);
    switch (choice.path) {
        case StagingPath::frontOfMac: return stageInFrontOfMac(job, run, choice.ensureVisibleOnMainDisplay);
        case StagingPath::singleWindow: return stageSingleWindow(job, run);
        case StagingPath::virtualStage: return stageOnVirtualDisplay(job, run);
    }
}

// The client watches a whole screen: the app only comes forward there, and
// the lists show what changed.
void SessionWorkspace::stageInFrontOfMac(JobContext& job, const StagingRun& run, bool ensureVisibleOnMainDisplay) {
    (void)awaitFocusOrLaunch(job, {.bundleID = run.request.bundleID,
                                   .windowID = run.request.windowID,
                                   .ensureVisibleOnMainDisplay = ensureVisibleOnMainDisplay});
    auto windows = awaitStagingWindowList(job);
    if (auto session = liveSession()) {
        session->sendControl(ControlMessage::WindowList{.windows = windows});
    } else {
        return;
    }
    if (!liveSession()) return;
    requestFocusProbes(true, std::nullopt, FocusOrLaunchProbes::frontFast, FocusOrLaunchProbes::frontSettle);
    auto apps = job.await<std::vector<MacAppInfo>>(
        [catalog = parts_.appCatalog, windows = std::move(windows)](std::function<void(std::vector<MacAppInfo>)> done) {
            catalog->fetchApps(windows, std::move(done));
        },
        FocusOrLaunchWaits::appList, "fetchApps");
    auto session = liveSession();
    if (!session) return;
    session->sendControl(ControlMessage::AppCatalog{.apps = apps ? std::move(*apps) : std::vector<MacAppInfo>{}});
}

// The client watches one window or no display: the app's window is captured
// alone, off any virtual display.
void SessionWorkspace::stageSingleWindow(JobContext& job, const StagingRun& run) {
    stream_->leaveVirtualWorkspace(job);
    if (!liveSession()) return;
    focusAndCaptureWindowAlone(job, run, noWindowForSingleWindowText);
}

void SessionWorkspace::stageOnVirtualDisplay(JobContext& job, StagingRun& run) {
    auto session = session_.lock();
    if (!session) return;
    // A display waiting for its grace teardown stays for this client.
    session->cancelGraceTeardown();
    run.spec = virtualDisplaySpec(run.stage.width, run.stage.height, run.stage.scaleFactor,
                                  static_cast<double>(run.active.fps));
    const auto& spec = *run.spec;
    const auto& displays = parts_.virtualDisplayManager;
    run.previousDisplayID = displays->state().activeDisplayID;
    run.previousBounds = stream_->withState([](WorkspaceStateView& s) { return s.activeVirtualViewportBounds; });
    if (!run.previousBounds && run.previousDisplayID != 0)
        run.previousBounds = parts_.displayBounds(run.previousDisplayID);

    const auto acquired = job.onQueue(
        session->displayReconfigQueue(),
        [displays, configuration = spec.configuration] { return displays->acquireVirtualDisplay(configuration); },
        FocusOrLaunchWaits::displayReconfig, "acquireVirtualDisplay");
    if (!acquired || !*acquired) {
        session.reset();
        // The app's window streams alone instead.
        return focusAndCaptureWindowAlone(job, run, noDisplayNoWindowText);
    }
    run.displayID = (*acquired)->displayID;
    stream_->withState([&](WorkspaceStateView& s) {
        s.createdVirtualDisplayForSession = true;
        s.ownedVirtualDisplayGeneration = (*acquired)->generation;
    });
    const bool sameDisplay = run.previousDisplayID != 0 && run.previousDisplayID == run.displayID;
    if (!sameDisplay) session->sendControl(ControlMessage::DisplayList{.displays = displays->listOnlineDisplays()});
    session.reset();

    run.bounds = waitForDisplayBounds(job, parts_.displayBounds, run.displayID, spec.configuration.logicalWidth(),
                                      spec.configuration.logicalHeight());
    session = liveSession();
    if (!session) return;
    const bool isStreaming = stream_->withState([&](WorkspaceStateView& s) {
        s.activeVirtualSourceRect.reset();
        s.activeVirtualViewportBounds = run.bounds;
        return s.isStreaming;
    });
    session.reset();
    // The Mac's own pointer stays off the stage; the app's new windows join it.
    parts_.physicalMouseFence->activate(run.displayID, stagedDisplayRect(run.bounds));
    if (const auto magnet = stream_->windowMagnet()) {
        magnet->activate(run.displayID, stagedDisplayRect(run.bounds));
        magnet->cancelPendingWatch();
    }
    if (StagingPolicy::isSameAppRefit({.active = run.active,
                                       .bundleID = run.request.bundleID,
                                       .previousDisplayID = run.previousDisplayID,
                                       .displayID = run.displayID,
                                       .isStreaming = isStreaming})) {
        return refitSameAppStage(job, run);
    }
    placeOnVirtualDisplay(job, run);
}

void SessionWorkspace::placeOnVirtualDisplay(JobContext& job, const StagingRun& run) {
    const auto placed = awaitFocusOrLaunch(
        job, {.bundleID = run.request.bundleID,
              .windowID = run.request.windowID,
              .targetBounds = run.bounds,
              .restoreOtherStagedWindows = StagingPolicy::restoresOtherStagedWindows(run.bounds.width)});
    if (!liveSession()) return;
    if (placed.windowID) {
        // The magnet's watch for new windows must never pull this one again.
        if (const auto magnet = stream_->windowMagnet()) magnet->noteWindowAlreadyManaged(*placed.windowID);
    }
    if (placed.windowID && placed.placedOnTargetDisplay) {
        auto config = run.base;
        config.mode = StagingPolicy::placedWindowMode(run.active.mode, run.bounds.width);
        config.displayID = run.displayID;
        config.windowID = placed.windowID;
        config.width = run.spec->pixelWidth;
        config.height = run.spec->pixelHeight;
        config.scaleFactor = run.spec->configuration.scaleFactor();
        if (applyStagedCapture(job, config)) completeStagedCapture(job);
        return;
    }
    // The window stayed where it was: it streams alone and the display
    // stays as it is.
    const auto window = run.windowOr(placed);
    if (!window) {
        if (auto session = liveSession()) {
            session->sendControl(
                ControlMessage::StreamStatusError{.message = std::string(noWindowForVirtualStageText)});
        }
        return;
    }
    captureStagedWindowAlone(job, run, *window, true);
}

// The client re-sized or turned the stage of the app it watches: the
// stage's windows follow the display while the capture restarts at the new
// size; nothing else changes and the client is told nothing.
void SessionWorkspace::refitSameAppStage(JobContext& job, const StagingRun& run) {
    auto config = run.base;
    config.mode = CaptureMode::appStage;
    config.displayID = run.displayID;
    config.windowID = run.request.windowID ? run.request.windowID : run.active.windowID;
    config.width = run.spec->pixelWidth;
    config.height = run.spec->pixelHeight;
    config.scaleFactor = run.spec->configuration.scaleFactor();
    auto refit = job.beginDone(
        [catalog = parts_.appCatalog, target = run.bounds, previous = run.previousBounds](std::function<void()> done) {
            catalog->refitWindowsOnVirtualDisplay(target, previous, std::move(done));
        });
    (void)applyStagedCapture(job, config);
    (void)job.finish(refit, FocusOrLaunchWaits::windowRefit, "window refit");
}

// The app comes forward where it is, its window at the stage's size, and
// streams alone.
void SessionWorkspace::focusAndCaptureWindowAlone(JobContext& job, const StagingRun& run,
                                                  std::string_view noWindowText) {
    const auto focused = awaitFocusOrLaunch(job, {.bundleID = run.request.bundleID, .windowID = run.request.windowID});
    auto session = liveSession();
    if (!session) return;
    const auto window = run.windowOr(focused);
    if (!window) {
        session->sendControl(ControlMessage::StreamStatusError{.message = std::string(noWindowText)});
        return;
    }
    session.reset();
    (void)job.await<std::optional<Rect>>(
        [catalog = parts_.windowCatalog,
         request =
             WindowResizeRequest{
                 .windowID = *window, .width = run.stage.width, .height = run.stage.height, .focus = true}](
            std::function<void(std::optional<Rect>)> done) { catalog->resizeAndFocusWindow(request, std::move(done)); },
        FocusOrLaunchWaits::windowResize, "resizeAndFocusWindow");
    if (!liveSession()) return;
    captureStagedWindowAlone(job, run, *window, false);
}

void SessionWorkspace::captureStagedWindowAlone(JobContext& job, const StagingRun& run, uint32_t windowID,
                                                bool startsWithKeyframe) {
    auto config = run.base;
    config.mode = CaptureMode::singleWindow;
    config.displayID.reset();
    config.windowID = windowID;
    if (!applyStagedCapture(job, config)) return;
    // The window's picture replaces the stage's at once.
    if (startsWithKeyframe) stream_->forceKeyframeOnNextFrame();
    completeStagedCapture(job);
}

bool SessionWorkspace::applyStagedCapture(JobContext& job, const StreamConfig& config) {
    if (!stream_->applyCapturePipelineUnchecked(job, config)) return false;
    if (auto session = session_.lock()) {
        stream_->withState([](WorkspaceStateView& s) { s.explicitStopRequested = false; });
    }
    return true;
}

void SessionWorkspace::completeStagedCapture(JobContext& job) {
    auto windows = awaitStagingWindowList(job);
    if (auto session = liveSession()) {
        session->sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
    } else {
        return;
    }
    if (!liveSession()) return;
    requestFocusProbes(false, std::nullopt, FocusOrLaunchProbes::capturedFast, FocusOrLaunchProbes::capturedSettle);
}

FocusAppResult SessionWorkspace::awaitFocusOrLaunch(JobContext& job, FocusOrLaunchRequest request) {
    auto result = job.await<FocusAppResult>(
        [catalog = parts_.appCatalog, request = std::move(request)](std::function<void(FocusAppResult)> done) {
            catalog->focusOrLaunchApp(request, std::move(done));
        },
        FocusOrLaunchWaits::placement, "focusOrLaunchApp");
    return result ? *result : FocusAppResult{};
}

std::vector<WindowInfo> SessionWorkspace::awaitStagingWindowList(JobContext& job) {
    auto fetched = job.await<WindowCatalogInterface::WindowsResult>(
        [catalog = parts_.windowCatalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
            catalog->fetchWindows(std::move(done));
        },
        FocusOrLaunchWaits::windowList, "fetchWindows");
    if (fetched && *fetched) return std::move(**fetched);
    return {};
}

}  // namespace orvane
