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
constexpr auto fastFocusProbeDelay = 60ms;
constexpr auto settleFocusProbeDelay = 280ms;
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

void LiveStreamController::continueOnVirtualDisplay(ConfigRun& run) {
    run.traceStep(*trace_, "bounds");
    if (!session_.isLive()) return;
    state_->withState([&](StreamStateView& s) {
        s.streaming.activeVirtualSourceRect.reset();
        s.streaming.activeVirtualViewportBounds = run.bounds;
    });
    run.traceStep(*trace_, "viewport");
    switch (run.requested.mode) {
        case CaptureMode::appStage: stageApp(run); break;
        case CaptureMode::virtualMirror: decideMirrorRefit(run); break;
        default: decideVirtualRefit(run); break;
    }
    targetWindowAndHandOff(run);
}

// The app's window on the stage: the fence keeps the Mac's own pointer off
// it and the magnet pulls the app's new windows onto it.
void LiveStreamController::stageApp(ConfigRun& run) {
    const auto& services = services_;
    services.physicalMouseFence->activate(run.newDisplayID, stageRect(run.bounds));
    const auto& magnet = engines_.windowMagnet;
    if (magnet) magnet->activate(run.newDisplayID, stageRect(run.bounds));
    const auto split = state_->withState([](const StreamStateView& s) { return s.streaming.activeSplitLayout; });
    const auto& app = run.requested.appBundleID;
    auto& catalog = *services.appCatalog;
    if (split && (!app || *app == split->leftBundleID)) {
        const auto arranged = run.job.await<SplitAppsResult>(
            [&](std::function<void(SplitAppsResult)> done) {
                catalog.arrangeSplitApps({.leftBundleID = split->leftBundleID,
                                          .rightBundleID = split->rightBundleID,
                                          .splitRatio = split->splitRatio,
                                          .targetBounds = run.bounds},
                                         std::move(done));
            },
            placementDeadline, "arrangeSplitApps");
        if (arranged) {
            if (const auto window = arranged->leftWindowID ? arranged->leftWindowID : arranged->rightWindowID) {
                run.working.windowID = window;
            }
        }
        return;
    }
    if (!app || app->empty()) return;

    state_->withState([](StreamStateView& s) { s.streaming.activeSplitLayout.reset(); });
    const bool narrow = run.bounds.width < narrowStageWidth;
    const auto placed = run.job.await<FocusAppResult>(
        [&](std::function<void(FocusAppResult)> done) {
            catalog.focusOrLaunchApp({.bundleID = *app,
                                      .windowID = run.requested.windowID,
                                      .targetBounds = run.bounds,
                                      .restoreOtherStagedWindows = narrow,
                                      .ensureVisibleOnMainDisplay = false},
                                     std::move(done));
        },
        placementDeadline, "focusOrLaunchApp");
    if (!placed) return;  // stays an app stage without a window
    RestoreMovedWindowsOptions others;
    if (placed->windowID) {
        run.working.windowID = placed->windowID;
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
    run.working.mode = CaptureMode::singleWindow;
    run.working.displayID.reset();
    run.needsWindowTarget = true;
}

void LiveStreamController::decideMirrorRefit(ConfigRun& run) {
    services_.physicalMouseFence->deactivate();
    resetWindowMagnetWatch();
    const auto pendingSnapshot = state_->withState([](StreamStateView& s) {
        s.streaming.activeSplitLayout.reset();
        return s.streaming.pendingRotationMirrorSnapshot;
    });
    const bool refit = run.previousViewport
                           ? run.refitRequested || sizeChangedBeyondThreshold(*run.previousViewport, run.bounds)
                           : run.refitRequested;
    if (refit) {
        run.mirrorRefit = MirrorRefitRequest{.displayID = run.newDisplayID,
                                             .targetDisplayBounds = run.bounds,
                                             .previousSnapshot = pendingSnapshot ? pendingSnapshot : run.jobSnapshot,
                                             .previousDisplayBounds = run.previousViewport};
    } else if (run.isStart && run.jobSnapshot) {
        // The windows saved before the mirror began are fitted to the new screen.
        run.mirrorRefit = MirrorRefitRequest{
            .displayID = run.newDisplayID, .targetDisplayBounds = run.bounds, .previousSnapshot = run.jobSnapshot};
    }
}

void LiveStreamController::decideVirtualRefit(ConfigRun& run) {
    services_.physicalMouseFence->deactivate();
    resetWindowMagnetWatch();
    state_->withState([](StreamStateView& s) { s.streaming.activeSplitLayout.reset(); });
    if (!run.previousViewport || !sizeChangedBeyondThreshold(*run.previousViewport, run.bounds)) return;
    if (!services_.appCatalog->hasVisibleWindowsOnVirtualDisplay(run.bounds)) return;
    run.virtualRefit = std::pair{run.bounds, *run.previousViewport};
}

// ---- the window of a single-window capture ----

void LiveStreamController::targetWindowAndHandOff(ConfigRun& run) {
    if (run.needsWindowTarget && !targetWindow(run)) return;
    handOffToCapture(run);
}

bool LiveStreamController::targetWindow(ConfigRun& run) {
    if (!session_.isLive()) return false;
    const auto& services = services_;
    if (!run.working.windowID) {
        const auto& app = run.requested.appBundleID;
        std::optional<FocusAppResult> focused;
        if (app && !app->empty()) {
            auto answer = run.job.await<FocusAppResult>(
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
        run.working.windowID = focused->windowID;
    }
    (void)run.job.await<std::optional<Rect>>(
        [&](std::function<void(std::optional<Rect>)> done) {
            services.windowCatalog->resizeAndFocusWindow({.windowID = *run.working.windowID,
                                                          .width = run.working.width,
                                                          .height = run.working.height,
                                                          .focus = true},
                                                         std::move(done));
        },
        windowResizeDeadline, "resizeAndFocusWindow");
    return true;
}

// ---- capture hand-off and completion ----

void LiveStreamController::handOffToCapture(ConfigRun& run) {
    if (!session_.isLive()) return;
    const bool forceRestart = run.captureStopped || run.isStart || run.displayChanged;
    bool ok = false;
    if (run.virtualRefit) {
        const auto& [target, previous] = *run.virtualRefit;
        ok = applyCapturePipelineChild(run, refitVirtualStage(run.job, target, previous), forceRestart);
    } else if (run.mirrorRefit) {
        ok = applyCapturePipelineChild(run, refitMirroredDisplay(run.job, *run.mirrorRefit), forceRestart);
    } else {
        ok = applyCapturePipeline(run.job, run.working, forceRestart, run.sequence, false);
    }
    // A stale job gets no anchor and no mirror refit back.
    const auto resume = state_->withState([&](StreamStateView& s) {
        return s.streaming.takeRotationResumeStateLocked(run.isStart, run.sequence, false, run.mirrorRefit);
    });
    if (!ok) return;
    windowLock_.complete({.working = run.working,
                          .isStart = run.isStart,
                          .windowsMoved = run.captureStopped || run.refitRequested || run.displayChanged,
                          .sequence = run.sequence,
                          .moment = run.lockMoment,
                          .livePreMirrorAnchor = run.livePreMirrorAnchor,
                          .resume = resume});
    if (run.isStart) sendWindowListAfterStart(run.job);
}

void LiveStreamController::sendWindowListAfterStart(JobContext& job) {
    auto fetched = job.await<WindowCatalogInterface::WindowsResult>(
        [catalog = services_.windowCatalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
            catalog->fetchWindows(std::move(done));
        },
        windowListDeadline, "fetchWindows");
    std::vector<WindowInfo> windows;
    if (fetched && *fetched) windows = std::move(**fetched);
    if (!session_.isLive()) return;
    session_.sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
    // Probes are scheduled on the semantic queue, where their work items live.
    session_.semanticQueue()->async([workspace = workspace_] {
        if (auto target = workspace->lock()) {
            target->scheduleFocusProbes(true, std::nullopt, fastFocusProbeDelay, settleFocusProbeDelay);
        }
    });
}

}  // namespace orvane
