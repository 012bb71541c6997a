#include "host/workspace/SessionWorkspace.h"

#include "host/capture/VirtualDisplayWindowMagnet.h"
#include "host/workspace/SplitStagePolicy.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// The display manager's own waits end within a few seconds.
constexpr auto splitDisplayDeadline = 15s;
// Two placements, each of which may launch its app first (the catalog gives
// a launch 10 s).
constexpr auto splitArrangeDeadline = 30s;
// The window catalog reads the bounds back 50 ms after its writes.
constexpr auto resizeWindowDeadline = 5s;

// The first words of the client's text when the split display cannot be had.
constexpr std::string_view splitDisplayFailedText = "双应用分屏虚拟屏启动失败：";

Rect splitStageRect(const DisplayRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace

void SessionWorkspace::runSplitStageJob(JobContext& job, const ControlMessage::SetSplitStage& request) {
    auto session = liveSession();
    if (!session) return;
    const auto active = stream_->withState([](const WorkspaceStateView& s) { return s.activeConfig; });
    const auto plan = SplitStagePolicy::plan(request, active.fps);
    session->cancelGraceTeardown();

    auto acquired = job.onQueue(
        session->displayReconfigQueue(),
        [manager = parts_.virtualDisplayManager, configuration = plan.display.configuration] {
            return manager->acquireVirtualDisplay(configuration);
        },
        splitDisplayDeadline, "acquireVirtualDisplay");
    session.reset();
    // A wait that ran out or stopped is logged by the job; the stream stays.
    if (!acquired) return;
    session = liveSession();
    if (!session) return;
    if (!*acquired) {
        session->sendControl(ControlMessage::StreamStatusError{
            .message = std::string(splitDisplayFailedText) + stream_->displayErrorUserMessage(acquired->error())});
        return;
    }
    const auto display = **acquired;
    stream_->withState([&](WorkspaceStateView& s) {
        s.createdVirtualDisplayForSession = true;
        s.ownedVirtualDisplayGeneration = display.generation;
    });
    // Also for the display the session had: the client learns its new size.
    session->sendControl(ControlMessage::DisplayList{.displays = parts_.virtualDisplayManager->listOnlineDisplays()});
    session.reset();
    stageSplitDisplay({.job = job,
                       .request = request,
                       .active = active,
                       .display = plan.display,
                       .splitRatio = plan.splitRatio,
                       .displayID = display.displayID});
}

void SessionWorkspace::stageSplitDisplay(const SplitRun& run) {
    const auto& configuration = run.display.configuration;
    const auto bounds = waitForDisplayBounds(run.job, parts_.displayBounds, run.displayID, configuration.logicalWidth(),
                                             configuration.logicalHeight());
    auto session = liveSession();
    if (!session) return;
    stream_->withState([&](WorkspaceStateView& s) {
        s.activeVirtualSourceRect.reset();
        s.activeVirtualViewportBounds = bounds;
    });
    session.reset();
    parts_.physicalMouseFence->activate(run.displayID, splitStageRect(bounds));
    if (const auto magnet = stream_->windowMagnet()) {
        magnet->activate(run.displayID, splitStageRect(bounds));
        magnet->cancelPendingWatch();
    }

    const auto& request = run.request;
    const auto arranged = run.job.await<SplitAppsResult>(
        [&](std::function<void(SplitAppsResult)> done) {
            parts_.appCatalog->arrangeSplitApps({.leftBundleID = request.leftBundleID,
                                                 .rightBundleID = request.rightBundleID,
                                                 .splitRatio = run.splitRatio,
                                                 .targetBounds = bounds},
                                                std::move(done));
        },
        splitArrangeDeadline, "arrangeSplitApps");
    if (!arranged && arranged.error() == JobWaitError::stopped) return;
    // An arrangement that ran out of time leaves the stage without a window.
    const SplitAppsResult placed = arranged.value_or(SplitAppsResult{});
    session = liveSession();
    if (!session) return;
    stream_->withState([&](WorkspaceStateView& s) {
        s.activeSplitLayout = SplitStageLayout(request.leftBundleID, request.rightBundleID, run.splitRatio);
    });
    session.reset();

    const auto config = SplitStagePolicy::stageConfig(run.active, request, run.display, run.displayID, placed);
    if (applyStagedCapture(run.job, config)) completeStagedCapture(run.job);
}

std::optional<StreamConfig> SessionWorkspace::singleWindowRetargetLocked(const WorkspaceStateView& state,
                                                                         uint32_t windowID) {
    const auto& active = state.activeConfig;
    if (!state.isStreaming || active.mode != CaptureMode::singleWindow || active.windowID != windowID) {
        return std::nullopt;
    }
    return active;
}

void SessionWorkspace::runResizeWindowJob(JobContext& job, const ControlMessage::ResizeWindow& request) {
    if (!liveSession()) return;
    const auto resized = job.await<std::optional<Rect>>(
        [&](std::function<void(std::optional<Rect>)> done) {
            parts_.windowCatalog->resizeAndFocusWindow({.windowID = request.windowID,
                                                        .width = request.width,
                                                        .height = request.height,
                                                        .focus = request.focus},
                                                       std::move(done));
        },
        resizeWindowDeadline, "resizeAndFocusWindow");
    // No frame: the window is not listed, and nothing else happens.
    if (!resized || !*resized) return;
    const auto frame = **resized;
    auto session = liveSession();
    if (!session) return;
    const auto config = stream_->withState(
        [&](const WorkspaceStateView& s) { return singleWindowRetargetLocked(s, request.windowID); });
    session.reset();
    // Any window but the one captured alone is only resized.
    if (!config) return;
    const auto failure = stream_->followResizedCapturedWindow(
        job, *config, DisplayRect{frame.x, frame.y, frame.width, frame.height}, request.windowID);
    if (!failure) return;
    if (auto live = liveSession()) live->sendControl(ControlMessage::StreamStatusError{.message = *failure});
}

}  // namespace orvane
