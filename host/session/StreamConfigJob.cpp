#include "host/session/StreamConfigJob.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/session/StreamAdmission.h"
#include "host/stream/VirtualDisplaySpec.h"

namespace orvane {

std::shared_ptr<RotationTrace> makeSessionRotationTrace(SessionCore& core) {
    return RotationTrace::create(core.runtime, core.services.rotationTraceFile, [weak = core.weak_from_this()] {
        auto session = weak.lock();
        if (!session) return true;
        return session->withState(
            [](const SessionState& s) { return s.streaming.activeConfig.height >= s.streaming.activeConfig.width; });
    });
}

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

class StreamConfigJob {
  public:
    StreamConfigJob(SessionCore& core, StreamConfigJobSteps& steps, RotationTrace& trace, JobContext& job,
                    const StreamConfig& config, bool isStart, uint64_t sequence, bool skipSequenceCheck)
        : core_(core),
          steps_(steps),
          trace_(trace),
          job_(job),
          displays_(*core.services.virtualDisplayManager),
          requested_(config),
          working_(config),
          isStart_(isStart),
          sequence_(sequence),
          skipSequenceCheck_(skipSequenceCheck) {}

    void run() {
        if (!isStart_) {
            trace_.begin(skipSequenceCheck_ ? std::string("0") : std::to_string(sequence_));
            trace_.step("config-received");
        }
        switch (requested_.mode) {
            case CaptureMode::physicalDisplay: return runPhysicalDisplay();
            case CaptureMode::virtualDisplay: return runVirtualDisplay();
            case CaptureMode::trackpadOnly:
            case CaptureMode::isolatedSeat:
            case CaptureMode::singleWindow:
            case CaptureMode::virtualMirror:
            case CaptureMode::appStage: return notAvailable(toString(requested_.mode));
        }
    }

  private:
    void notAvailable(std::string_view what) const {
        jobLog.notice("[StreamConfig] {} is not available on this host yet; the stream stays as it was", what);
    }

    void traceStep(std::string_view label) {
        if (!isStart_) trace_.step(label);
    }

    bool isStale() const {
        if (isStart_ || skipSequenceCheck_) return false;
        return core_.withState([](const SessionState& s) { return s.streaming.latestStreamConfigSeq; }) != sequence_;
    }

    // ---- physical display ----

    void runPhysicalDisplay() {
        const bool hadVirtualDisplay = core_.withState([](SessionState& s) {
            s.streaming.activeSplitLayout.reset();
            return s.streaming.createdVirtualDisplayForSession;
        });
        steps_.leaveVirtualWorkspace(job_);
        const auto online = displays_.listOnlineDisplays();
        const auto listed = std::find_if(online.begin(), online.end(), [this](const DisplayInfo& display) {
            return working_.displayID && display.displayID == *working_.displayID;
        });
        if (listed == online.end() || listed->isVirtual) working_.displayID = mainDisplayID(online);
        if (hadVirtualDisplay) (void)core_.sendControl(ControlMessage::DisplayList{.displays = online});
        handOffToCapture();
    }

    // ---- virtual display ----

    void runVirtualDisplay() {
        std::function<void()> cancelGraceTeardown;
        struct Current {
            StreamConfig config;
            bool mirrorActiveForSession = false;
        };
        const auto current = core_.withState([&](const SessionState& s) {
            cancelGraceTeardown = s.callbacks.onCancelGraceTeardown;
            return Current{s.streaming.activeConfig, s.streaming.isVirtualMirrorActiveForSession};
        });
        // A grace teardown of an earlier session's workspace must not remove
        // the display this job is about to take over.
        if (cancelGraceTeardown) cancelGraceTeardown();
        const bool mirrorWasActive = current.mirrorActiveForSession || displays_.state().mirrorsPhysicalDisplays();

        // An update that is more than a small change, or any update while
        // the Mac's displays are mirrored, moves the windows: remember which
        // one was in front first.
        if (!isStart_ && (mirrorWasActive || !isSmallChange(requested_, current.config))) {
            refitRequested_ = true;
            noteFrontWindowForRotation();
        }
        if (mirrorWasActive) return notAvailable("leaving the mirrored displays for a virtual display");
        acquireDisplay();
    }

    // Remembers the front window once per rotation, for the window lock to
    // bring back after it.
    void noteFrontWindowForRotation() {
        const auto& anchors = core_.services.reconnectAnchors;
        if (!anchors) return;
        if (!core_.withState([](const SessionState& s) { return s.streaming.needsRotationAnchorLocked(); })) return;
        auto item = anchors->captureFrontmostActiveWindow();
        if (!item) {
            if (auto recent = anchors->recentReconnectAnchor(rotationAnchorMaxAge)) item = recent->item;
        }
        if (!item) return;
        anchors->store(*item);
        core_.withState([&](SessionState& s) { s.streaming.setPendingRotationAnchorIfNoneLocked(*item); });
    }

    void acquireDisplay() {
        const auto spec = virtualDisplaySpec(requested_.width, requested_.height, requested_.scaleFactor,
                                             static_cast<double>(requested_.fps));
        const uint32_t previousID = displays_.state().activeDisplayID;
        previousViewport_ =
            core_.withState([](const SessionState& s) { return s.streaming.activeVirtualViewportBounds; });
        if (!previousViewport_ && previousID != 0 && core_.services.displayBounds) {
            previousViewport_ = core_.services.displayBounds(previousID);
        }
        traceStep(fmt::format("canSwitchInPlace=false mirroring={} vd={}x{}",
                              displays_.state().mirrorsPhysicalDisplays(), spec.pixelWidth, spec.pixelHeight));

        auto acquired = runOnDisplayReconfigQueue(
            job_, core_,
            [manager = core_.services.virtualDisplayManager, configuration = spec.configuration] {
                return manager->acquireVirtualDisplay(configuration);
            },
            "acquireVirtualDisplay");
        if (!acquired || !*acquired) return fallBackToMainDisplay();
        const auto [displayID, generation] = **acquired;

        traceStep("vd-mode-switched");
        working_.displayID = displayID;
        working_.width = spec.pixelWidth;
        working_.height = spec.pixelHeight;
        working_.scaleFactor = spec.configuration.scaleFactor();
        const bool displayChanged = previousID == 0 || previousID != displayID;
        core_.withState([&](SessionState& s) {
            s.streaming.createdVirtualDisplayForSession = true;
            s.streaming.ownedVirtualDisplayGeneration = generation;
            if (displayChanged) s.streaming.pendingDisplayListBroadcast = true;
        });
        // A newer request finishes the work with the display acquired here.
        if (isStale()) return;

        const bool sendsDisplayList = core_.withState([&](SessionState& s) {
            if (!isStart_ && !displayChanged && !s.streaming.pendingDisplayListBroadcast) return false;
            s.streaming.pendingDisplayListBroadcast = false;
            return true;
        });
        if (sendsDisplayList) {
            (void)core_.sendControl(ControlMessage::DisplayList{.displays = displays_.listOnlineDisplays()});
        }
        const auto bounds = waitForDisplayBounds(job_, core_.services.displayBounds, displayID,
                                                 spec.configuration.logicalWidth(), spec.configuration.logicalHeight());

        traceStep("bounds");
        if (!core_.isLive()) return;
        core_.withState([&](SessionState& s) {
            s.streaming.activeVirtualSourceRect.reset();
            s.streaming.activeVirtualViewportBounds = bounds;
        });
        traceStep("viewport");
        displayChanged_ = displayChanged;

        // The fence and the magnet serve an app stage only.
        core_.services.physicalMouseFence->deactivate();
        steps_.deactivateWindowMagnet();
        core_.withState([](SessionState& s) { s.streaming.activeSplitLayout.reset(); });
        handOffToCapture();
    }

    // Nothing is said to the client: it gets the main display instead.
    void fallBackToMainDisplay() {
        core_.withState([](SessionState& s) { clearVirtualWorkspaceStateLocked(s); });
        (void)displays_.releasePhysicalMirroring(std::nullopt, true);
        working_.mode = CaptureMode::physicalDisplay;
        working_.displayID = mainDisplayID(displays_.listOnlineDisplays());
        handOffToCapture();
    }

    // ---- capture hand-off and completion ----

    void handOffToCapture() {
        if (!core_.isLive()) return;
        const bool forceRestart = captureStopped_ || isStart_ || displayChanged_;
        const bool ok = steps_.applyCapturePipeline(job_, working_, forceRestart, sequence_, skipSequenceCheck_);
        // The anchor and the paused flag go to the window lock's checks once
        // those run here; taking them still ends the rotation's bookkeeping.
        (void)core_.withState([&](SessionState& s) {
            return s.streaming.takeRotationResumeStateLocked(isStart_, sequence_, skipSequenceCheck_, std::nullopt);
        });
        if (!ok || !isStart_) return;

        auto fetched = job_.await<WindowCatalogInterface::WindowsResult>(
            [catalog = core_.services.windowCatalog](std::function<void(WindowCatalogInterface::WindowsResult)> done) {
                catalog->fetchWindows(std::move(done));
            },
            windowListDeadline, "fetchWindows");
        std::vector<WindowInfo> windows;
        if (fetched && *fetched) windows = std::move(**fetched);
        if (!core_.isLive()) return;
        (void)core_.sendControl(ControlMessage::WindowList{.windows = std::move(windows)});
        if (core_.engines.workspace) {
            core_.engines.workspace->scheduleFocusProbes(true, std::nullopt, fastFocusProbeDelay,
                                                         settleFocusProbeDelay);
        }
    }

    SessionCore& core_;
    StreamConfigJobSteps& steps_;
    RotationTrace& trace_;
    JobContext& job_;
    VirtualDisplayManagerInterface& displays_;
    const StreamConfig requested_;
    StreamConfig working_;
    const bool isStart_;
    const uint64_t sequence_;
    const bool skipSequenceCheck_;

    // What the job learnt on its way (kept for the window refits to come).
    bool captureStopped_ = false;
    bool refitRequested_ = false;
    bool displayChanged_ = false;
    std::optional<DisplayRect> previousViewport_{};
};

}  // namespace

void runStreamConfigJob(SessionCore& core, StreamConfigJobSteps& steps, RotationTrace& trace, JobContext& job,
                        const StreamConfig& config, bool isStart, uint64_t sequence, bool skipSequenceCheck) {
    // Counts the job in transition until it returns, whichever way.
    const auto guard = StreamJobGuard::begin(core, isStart, sequence, skipSequenceCheck);
    if (!guard) return;
    StreamConfigJob(core, steps, trace, job, config, isStart, sequence, skipSequenceCheck).run();
}

}  // namespace orvane
