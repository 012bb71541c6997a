#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/stream/StreamConfigRun.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

constexpr auto windowListDeadline = 5s;
// A placement may launch the app first (the catalog gives a launch 10 s)
// and then checks the window twice; a split stage places two.
constexpr auto placementDeadline = 30s;
// The window catalog reads the bounds 50 ms after its writes.
constexpr auto windowResizeDeadline = 5s;
// Below this width (points) a stage shows one app: the other staged windows go home.
constexpr double narrowStageWidth = 900;
// A display whose size changed by more than this (points either way) has
// its windows refit.
constexpr double refitThresholdPoints = 12;

constexpr std::string_view noTargetWindowText = "未指定目标窗口，请在应用与窗口列表中重新选择。";

Rect stageRect(const DisplayRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

bool sizeChangedBeyondThreshold(const DisplayRect& previous, const DisplayRect& bounds) {
    return std::abs(previous.width - bounds.width) > refitThresholdPoints ||
           std::abs(previous.height - bounds.height) > refitThresholdPoints;
}

}  // namespace

// ---- the virtual display's viewport ----

void StreamConfigRun::continueOnVirtualDisplay() {
    run_.traceStep(trace_, "bounds");
    if (!session_.isLive()) return;
    state_.withState([&](StreamStateView& s) {
        s.streaming.activeVirtualSourceRect.reset();
        s.streaming.activeVirtualViewportBounds = run_.bounds;
    });
    run_.traceStep(trace_, "viewport");
    switch (run_.requested.mode) {
        case CaptureMode::appStage: stageApp(); break;
        case CaptureMode::virtualMirror: decideMirrorRefit(); break;
        default: decideVirtualRefit(); break;
    }
    targetWindowAndHandOff();
}

// The app's window on the stage: the fence keeps the Mac's own pointer off
// it and the magnet pulls the app's new windows onto it.
void StreamConfigRun::stageApp() {
    const auto& services = services_;
    services.physicalMouseFence->activate(run_.newDisplayID, stageRect(run_.bounds));
    const auto& magnet = engines_.windowMagnet;
    if (magnet) magnet->activate(run_.newDisplayID, stageRect(run_.bounds));
    const auto split = state_.withState([](const StreamStateView& s) { return s.streaming.activeSplitLayout; });
    const auto& app = run_.requested.appBundleID;
    auto& catalog = *services.appCatalog;
    if (split && (!app || *app == split->leftBundleID)) {
        const auto arranged = run_.job.await<SplitAppsResult>(
            [&](std::function<void(SplitAppsResult)> done) {
                catalog.arrangeSplitApps({.leftBundleID = split->leftBundleID,
                                          .rightBundleID = split->rightBundleID,
                                          .splitRatio = split->splitRatio,
                                          .targetBounds = run_.bounds},
                                         std::move(done));
            },
            placementDeadline, "arrangeSplitApps");
        if (arranged) {
            if (const auto window = arranged->leftWindowID ? arranged->leftWindowID : arranged->rightWindowID) {
                run_.working.windowID = window;
            }
        }
        return;
    }
    if (!app || app->empty()) return;

    state_.withState([](StreamStateView& s) { s.streaming.activeSplitLayout.reset(); });
    const bool narrow = run_.bounds.width < narrowStageWidth;
    const auto placed = run_.job.await<FocusAppResult>(
        [&](std::function<void(FocusAppResult)> done) {
            catalog.focusOrLaunchApp({.bundleID = *app,
                                      .windowID = run_.requested.windowID,
                                      .targetBounds = run_.bounds,
                                      .restoreOtherStagedWindows = narrow,
                                      .ensureVisibleOnMainDisplay = false},
                                     std::move(done));
        },
        placementDeadline, "focusOrLaunchApp");
    if (!placed) return;  // stays an app stage without a window
    RestoreMovedWindowsOptions others;
    if (placed->windowID) {
        run_.working.windowID = placed->windowID;
        if (magnet) magnet->noteWindowAlreadyManaged(*placed->windowID);
        others.excludingWindowIDs = {*placed->windowID};
    }
    if (placed->placedOnTargetDisplay) {
        // On a narrow stage only this app stays.
        if (!narrow) return;
        others.excludingBundleID = *app;
        catalog.restoreMovedWindows(others);
        return;
    }
    // The window stayed where it was: the other moved windows go home and
    // the stream shows that window alone.
    catalog.restoreMovedWindows(others);
    if (!placed->windowID) return;
    run_.working.mode = CaptureMode::singleWindow;
    run_.working.displayID.reset();
    run_.needsWindowTarget = true;
}

void StreamConfigRun::decideMirrorRefit() {
    services_.physicalMouseFence->deactivate();
    host_.resetWindowMagnetWatch();
    const auto pendingSnapshot = state_.withState([](StreamStateView& s) {
        s.streaming.activeSplitLayout.reset();
        return s.streaming.pendingRotationMirrorSnapshot;
    });
    const bool refit = run_.previousViewport
                           ? run_.refitRequested || sizeChangedBeyondThreshold(*run_.previousViewport, run_.bounds)
                           : run_.refitRequested;
    if (refit) {
        run_.mirrorRefit = MirrorRefitRequest{.displayID = run_.newDisplayID,
                                              .targetDisplayBounds = run_.bounds,
                                              .previousSnapshot = pendingSnapshot ? pendingSnapshot : run_.jobSnapshot,
                                              .previousDisplayBounds = run_.previousViewport};
    } else if (run_.isStart && run_.jobSnapshot) {
        // The windows saved before the mirror began are fitted to the new screen.
        run_.mirrorRefit = MirrorRefitRequest{
            .displayID = run_.newDisplayID, .targetDisplayBounds = run_.bounds, .previousSnapshot = run_.jobSnapshot};
    }
}

void StreamConfigRun::decideVirtualRefit() {
    services_.physicalMouseFence->deactivate();
    host_.resetWindowMagnetWatch();
    state_.withState([](StreamStateView& s) { s.streaming.activeSplitLayout.reset(); });
    if (!run_.previousViewport || !sizeChangedBeyondThreshold(*run_.previousViewport, run_.bounds)) return;
    if (!services_.appCatalog->hasVisibleWindowsOnVirtualDisplay(run_.bounds)) return;
    run_.virtualRefit = std::pair{run_.bounds, *run_.previousViewport};
}

// ---- the window of a single-window capture ----

void StreamConfigRun::targetWindowAndHandOff() {
    if (run_.needsWindowTarget && !targetWindow()) return;
    handOffToCapture();
}

bool StreamConfigRun::targetWindow() {
    if (!session_.isLive()) return false;
    const auto& services = services_;
    if (!run_.working.windowID) {
        const auto& app = run_.requested.appBundleID;
        std::optional<FocusAppResult> focused;
        if (app && !app->empty()) {
            auto answer = run_.job.await<FocusAppResult>(
                [&](std::function<void(FocusAppResult)> done) {
                    services.appCatalog->focusOrLaunchApp(
                        {.bundleID = *app, .restoreOtherStagedWindows = true, .ensureVisibleOnMainDisplay = false},
                        std::move(done));
                },
                placementDeadline, "focusOrLaunchApp");
            if (answer) focused = *answer;
        }
        if (!focused || !focused->windowID) {
            // The capture is left as it was.
            session_.sendControl(ControlMessage::StreamStatusError{.message = std::string(noTargetWindowText)});
            return false;
        }
        run_.working.windowID = focused->windowID;
    }
    (void)run_.job.await<std::optional<Rect>>(
        [&](std::function<void(std::optional<Rect>)> done) {
            services.windowCatalog->resizeAndFocusWindow({.windowID = *run_.working.windowID,
                                                          .width = run_.working.width,
                                                          .height = run_.working.height,
                                                          .focus = true},
                                                         std::move(done));
        },
        windowResizeDeadline, "resizeAndFocusWindow");
    return true;
}

// ---- capture hand-off and completion ----

void StreamConfigRun::handOffToCapture() {
    if (!session_.isLive()) return;
    const bool forceRestart = run_.captureStopped || run_.isStart || run_.displayChanged;
    bool ok = false;
    if (run_.virtualRefit) {
        const auto& [target, previous] = *run_.virtualRefit;
        ok = applyCapturePipelineChild(refitVirtualStage(run_.job, target, previous), forceRestart);
    } else if (run_.mirrorRefit) {
        ok = applyCapturePipelineChild(refitMirroredDisplay(run_.job, *run_.mirrorRefit), forceRestart);
    } else {
        ok = pipeline_.apply(run_.job, run_.working, forceRestart, run_.sequence, false);
    }
    // A stale job gets no anchor and no mirror refit back.
    const auto resume = state_.withState([&](StreamStateView& s) {
        return s.streaming.takeRotationResumeStateLocked(run_.isStart, run_.sequence, false, run_.mirrorRefit);
    });
    if (!ok) return;
    windowLock_.complete({.working = run_.working,
                          .isStart = run_.isStart,
                          .windowsMoved = run_.captureStopped || run_.refitRequested || run_.displayChanged,
                          .sequence = run_.sequence,
                          .moment = run_.lockMoment,
                          .livePreMirrorAnchor = run_.livePreMirrorAnchor,
                          .resume = resume});
    if (run_.isStart) sendWindowListAfterStart(run_.job);
}

void StreamConfigRun::sendWindowListAfterStart(JobContext& job) {
    auto fetched = job.await<WindowCatalogInterface::WindowsResult>(
        [catalog = services_.windowCatalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
            catalog->fetchWindows(std::move(done));
        },
        windowListDeadline, "fetchWindows");
    std::vector<WindowInfo> windows;
    if (fetched && *fetched) windows = std::move(**fetched);
    if (!session_.isLive()) return;
    session_.sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
    host_.scheduleStartFocusProbes();
}

}  // namespace orvane
