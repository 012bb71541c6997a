#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/stream/LiveStreamController.h"
#include "host/stream/StreamJobGuard.h"
#include "host/stream/VirtualDisplaySpec.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

const Logger jobLog{"StreamConfig"};

// An update within this many pixels either way, in the same mode and
// orientation, keeps the front window where it is.
constexpr int64_t smallChangePixels = 48;
constexpr auto rotationAnchorMaxAge = 15s;
constexpr auto windowListDeadline = 5s;
constexpr auto fastFocusProbeDelay = 60ms;
constexpr auto settleFocusProbeDelay = 280ms;

bool isSmallChange(const StreamConfig& requested, const StreamConfig& current) {
    if (requested.mode != current.mode) return false;
    if (current.width < 1 || current.height < 1) return true;
    const bool sameOrientation = (requested.height < requested.width) == (current.height < current.width);
    return sameOrientation && std::abs(current.width - requested.width) <= smallChangePixels &&
           std::abs(current.height - requested.height) <= smallChangePixels;
}

// The main physical display; 0 when the list has none.
uint32_t mainDisplayID(const std::vector<DisplayInfo>& displays) {
    for (const auto& display : displays) {
        if (display.isMain && !display.isVirtual) return display.displayID;
    }
    for (const auto& display : displays) {
        if (!display.isVirtual) return display.displayID;
    }
    return 0;
}

void notAvailable(std::string_view what) {
    jobLog.notice("[StreamConfig] {} is not available on this host yet; the stream stays as it was", what);
}

// Runs `work` on the session's display-reconfiguration queue, where display
// work of a session never overlaps, and waits for its result.
template <class F, class T = std::invoke_result_t<F&>>
std::expected<T, JobWaitError> runOnDisplayReconfigQueue(JobContext& job, StreamSessionPort& session, F work,
                                                         std::string_view step) {
    return job.onQueue(session.displayReconfigQueue(), std::move(work), LiveStreamController::displayReconfigDeadline,
                       step);
}

}  // namespace

// One configuration job: what it was asked and what it learnt on its way.
struct LiveStreamController::ConfigRun {
    JobContext& job;
    const StreamConfig requested;
    StreamConfig working;
    const bool isStart;
    const uint64_t sequence;

    // Kept for the window refits to come.
    bool captureStopped = false;
    bool refitRequested = false;
    bool displayChanged = false;
    std::optional<DisplayRect> previousViewport{};
    // For the window lock's checks and the repeated mirror refits; the
    // mirror path fills the last two.
    WindowLockMoment lockMoment{};
    std::optional<OVRailWindowItem> livePreMirrorAnchor{};
    std::optional<MirroredRefitRequest> mirrorRefit{};

    void traceStep(RotationTrace& trace, std::string_view label) const {
        if (!isStart) trace.step(label);
    }
};

void LiveStreamController::applyStreamConfig(JobContext& job, const StreamConfig& config, bool isStart,
                                             uint64_t sequence) {
    // Counts the job in transition until it returns, whichever way.
    const auto guard = StreamJobGuard::begin(session_, isStart, sequence, false);
    if (!guard) return;
    ConfigRun run{.job = job,
                  .requested = config,
                  .working = config,
                  .isStart = isStart,
                  .sequence = sequence,
                  .lockMoment = noteWindowLockMoment()};
    if (!isStart) {
        trace_->begin(std::to_string(sequence));
        trace_->step("config-received");
    }
    switch (config.mode) {
        case CaptureMode::physicalDisplay: return runPhysicalDisplay(run);
        case CaptureMode::virtualDisplay: return runVirtualDisplay(run);
        case CaptureMode::trackpadOnly:
        case CaptureMode::isolatedSeat:
        case CaptureMode::singleWindow:
        case CaptureMode::virtualMirror:
        case CaptureMode::appStage: return notAvailable(toString(config.mode));
    }
}

bool LiveStreamController::isConfigStale(const ConfigRun& run) const {
    if (run.isStart) return false;
    return session_.withState([](const StreamStateView& s) { return s.streaming.latestStreamConfigSeq; }) !=
           run.sequence;
}

// ---- physical display ----

void LiveStreamController::runPhysicalDisplay(ConfigRun& run) {
    const bool hadVirtualDisplay = session_.withState([](StreamStateView& s) {
        s.streaming.activeSplitLayout.reset();
        return s.streaming.createdVirtualDisplayForSession;
    });
    leaveVirtualWorkspace(run.job);
    const auto online = session_.services().virtualDisplayManager->listOnlineDisplays();
    const auto listed = std::find_if(online.begin(), online.end(), [&run](const DisplayInfo& display) {
        return run.working.displayID && display.displayID == *run.working.displayID;
    });
    if (listed == online.end() || listed->isVirtual) run.working.displayID = mainDisplayID(online);
    if (hadVirtualDisplay) session_.sendControl(ControlMessage::DisplayList{.displays = online});
    handOffToCapture(run);
}

// ---- virtual display ----

void LiveStreamController::runVirtualDisplay(ConfigRun& run) {
    struct Current {
        StreamConfig config;
        bool mirrorActiveForSession = false;
    };
    const auto current = session_.withState([&](const StreamStateView& s) {
        return Current{s.streaming.activeConfig, s.streaming.isVirtualMirrorActiveForSession};
    });
    // A grace teardown of an earlier session's workspace must not remove
    // the display this job is about to take over.
    session_.cancelGraceTeardown();
    auto& displays = *session_.services().virtualDisplayManager;
    const bool mirrorWasActive = current.mirrorActiveForSession || displays.state().mirrorsPhysicalDisplays();

    // An update that is more than a small change, or any update while
    // the Mac's displays are mirrored, moves the windows: remember which
    // one was in front first.
    if (!run.isStart && (mirrorWasActive || !isSmallChange(run.requested, current.config))) {
        run.refitRequested = true;
        noteFrontWindowForRotation();
    }
    if (mirrorWasActive) return notAvailable("leaving the mirrored displays for a virtual display");
    acquireDisplay(run);
}

// Remembers the front window once per rotation, for the window lock to
// bring back after it.
void LiveStreamController::noteFrontWindowForRotation() {
    const auto& anchors = session_.services().reconnectAnchors;
    if (!anchors) return;
    if (!session_.withState([](const StreamStateView& s) { return s.streaming.needsRotationAnchorLocked(); })) return;
    auto item = anchors->captureFrontmostActiveWindow();
    if (!item) {
        if (auto recent = anchors->recentReconnectAnchor(rotationAnchorMaxAge)) item = recent->item;
    }
    if (!item) return;
    anchors->store(*item);
    session_.withState([&](StreamStateView& s) { s.streaming.setPendingRotationAnchorIfNoneLocked(*item); });
}

void LiveStreamController::acquireDisplay(ConfigRun& run) {
    const auto& services = session_.services();
    auto& displays = *services.virtualDisplayManager;
    const auto& requested = run.requested;
    const auto spec = virtualDisplaySpec(requested.width, requested.height, requested.scaleFactor,
                                         static_cast<double>(requested.fps));
    const uint32_t previousID = displays.state().activeDisplayID;
    run.previousViewport =
        session_.withState([](const StreamStateView& s) { return s.streaming.activeVirtualViewportBounds; });
    if (!run.previousViewport && previousID != 0 && services.displayBounds) {
        run.previousViewport = services.displayBounds(previousID);
    }
    run.traceStep(*trace_, fmt::format("canSwitchInPlace=false mirroring={} vd={}x{}",
                                       displays.state().mirrorsPhysicalDisplays(), spec.pixelWidth, spec.pixelHeight));

    auto acquired = runOnDisplayReconfigQueue(
        run.job, session_,
        [manager = services.virtualDisplayManager, configuration = spec.configuration] {
            return manager->acquireVirtualDisplay(configuration);
        },
        "acquireVirtualDisplay");
    if (!acquired || !*acquired) return fallBackToMainDisplay(run);
    const auto [displayID, generation] = **acquired;

    run.traceStep(*trace_, "vd-mode-switched");
    run.working.displayID = displayID;
    run.working.width = spec.pixelWidth;
    run.working.height = spec.pixelHeight;
    run.working.scaleFactor = spec.configuration.scaleFactor();
    const bool displayChanged = previousID == 0 || previousID != displayID;
    session_.withState([&](StreamStateView& s) {
        s.streaming.createdVirtualDisplayForSession = true;
        s.streaming.ownedVirtualDisplayGeneration = generation;
        if (displayChanged) s.streaming.pendingDisplayListBroadcast = true;
    });
    // A newer request finishes the work with the display acquired here.
    if (isConfigStale(run)) return;

    const bool sendsDisplayList = session_.withState([&](StreamStateView& s) {
        if (!run.isStart && !displayChanged && !s.streaming.pendingDisplayListBroadcast) return false;
        s.streaming.pendingDisplayListBroadcast = false;
        return true;
    });
    if (sendsDisplayList) session_.sendControl(ControlMessage::DisplayList{.displays = displays.listOnlineDisplays()});
    const auto bounds = waitForDisplayBounds(run.job, services.displayBounds, displayID,
                                             spec.configuration.logicalWidth(), spec.configuration.logicalHeight());

    run.traceStep(*trace_, "bounds");
    if (!session_.isLive()) return;
    session_.withState([&](StreamStateView& s) {
        s.streaming.activeVirtualSourceRect.reset();
        s.streaming.activeVirtualViewportBounds = bounds;
    });
    run.traceStep(*trace_, "viewport");
    run.displayChanged = displayChanged;

    // The fence and the magnet serve an app stage only.
    services.physicalMouseFence->deactivate();
    resetWindowMagnetWatch();
    session_.withState([](StreamStateView& s) { s.streaming.activeSplitLayout.reset(); });
    handOffToCapture(run);
}

// Nothing is said to the client: it gets the main display instead.
void LiveStreamController::fallBackToMainDisplay(ConfigRun& run) {
    auto& displays = *session_.services().virtualDisplayManager;
    session_.withState([](StreamStateView& s) { clearVirtualWorkspaceStateLocked(s.streaming); });
    (void)displays.releasePhysicalMirroring(std::nullopt, true);
    run.working.mode = CaptureMode::physicalDisplay;
    run.working.displayID = mainDisplayID(displays.listOnlineDisplays());
    handOffToCapture(run);
}

// ---- capture hand-off and completion ----

void LiveStreamController::handOffToCapture(ConfigRun& run) {
    if (!session_.isLive()) return;
    const bool forceRestart = run.captureStopped || run.isStart || run.displayChanged;
    const bool ok = applyCapturePipeline(run.job, run.working, forceRestart, run.sequence, false);
    // A stale job gets no anchor and no mirror refit back.
    const auto resume = session_.withState([&](StreamStateView& s) {
        return s.streaming.takeRotationResumeStateLocked(run.isStart, run.sequence, false, run.mirrorRefit);
    });
    if (!ok) return;
    completeWindowLock({.working = run.working,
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
        [catalog = session_.services().windowCatalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
            catalog->fetchWindows(std::move(done));
        },
        windowListDeadline, "fetchWindows");
    std::vector<WindowInfo> windows;
    if (fetched && *fetched) windows = std::move(**fetched);
    if (!session_.isLive()) return;
    session_.sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
    session_.scheduleFocusProbes(fastFocusProbeDelay, settleFocusProbeDelay);
}

}  // namespace orvane
