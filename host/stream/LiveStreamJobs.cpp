#include "core/common/Log.h"
#include "host/stream/LiveStreamController.h"
#include "host/stream/WorkspaceDisposal.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

const Logger jobLog{"HostSession"};

}  // namespace

// --- Capture errors.

ErrorAction LiveStreamController::captureErrorActionLocked(StreamStateView& state, bool isFinal, double now) {
    auto& streaming = state.streaming;
    if (!state.isLive() || streaming.activeTransitionDepth > 0) return {.kind = ErrorAction::Kind::suppress};
    if (!isFinal && state.isStreaming && streaming.activeConfig.mode != CaptureMode::trackpadOnly) {
        auto& stamps = streaming.streamRecoveryTimestamps;
        std::erase_if(stamps, [now](double stamp) { return now - stamp > recoveryWindowSeconds; });
        if (stamps.size() < maxRecoveriesInWindow) {
            stamps.push_back(now);
            return {.kind = ErrorAction::Kind::autoRecover,
                    .config = streaming.activeConfig,
                    .sequence = streaming.latestStreamConfigSeq};
        }
    }
    state.isStreaming = false;
    return {.kind = ErrorAction::Kind::failHard};
}

void LiveStreamController::handleCaptureStreamError(const CaptureEngineError& error) {
    const double now = session_.runtime().clock().mediaTimeSeconds();
    const bool isFinal = pipeline_->isFinalCaptureError(error);
    const auto action =
        state_->withState([&](StreamStateView& s) { return captureErrorActionLocked(s, isFinal, now); });
    switch (action.kind) {
        case ErrorAction::Kind::suppress: return;
        case ErrorAction::Kind::autoRecover:
            jobLog.warning(
                "[OrvaneHost] Transient SCStream error during live session ({}); auto-recovering capture pipeline",
                message(error));
            return enqueueRecovery(action);
        case ErrorAction::Kind::failHard: return pipeline_->reportFailure(error);
    }
}

void LiveStreamController::enqueueRecovery(const ErrorAction& action) {
    session_.streamExecutor().enqueue([weak = weak_from_this(), weakSession = weakSession_, action](JobContext& job) {
        auto session = weakSession.lock();
        auto self = weak.lock();
        if (!session || !self || !session->isLive()) return;
        if (!job.sleep(recoveryDelay) || !session->isLive()) return;
        const bool proceeds = self->state_->withState([&](const StreamStateView& s) {
            return s.streaming.latestStreamConfigSeq == action.sequence && !s.streaming.explicitStopRequested &&
                   s.isStreaming;
        });
        if (proceeds) (void)self->applyCapturePipeline(job, action.config, true, action.sequence, false);
    });
}

// --- Pause and stop.

void LiveStreamController::shutDownMedia() {
    engines_.cursorTracker->stop();
    invalidateEncoders();
    services_.audioMuteGuard->setStreamingAudioActive(false, session_.sessionID());
    session_.inputInjector().releaseAllInputs();
}

void LiveStreamController::resetPacers() {
    sender_->lanVideoPacer().reset();
    sender_->wanVideoPacer().reset();
    sender_->clearRetransmitRing();
}

PausedDisplayOwnership LiveStreamController::markStreamPausedLocked(StreamStateView& state,
                                                                    const VirtualDisplayState& displays) {
    auto& streaming = state.streaming;
    state.isStreaming = false;
    streaming.didPauseInCurrentSession = true;
    const auto generation = streaming.ownedVirtualDisplayGeneration;
    return {.generation = generation,
            .ownsCurrentDisplay =
                streaming.createdVirtualDisplayForSession && generation && *generation == displays.ownerGeneration};
}

void LiveStreamController::runPauseStreamJob(JobContext& job) {
    const auto& services = services_;
    (void)services.windowLock->reconnectAnchorWindow(0s);
    pipeline_->stopCaptureAndWait(job);
    shutDownMedia();
    resetWindowMagnetWatch();
    auto& displays = *services.virtualDisplayManager;
    const auto ownership = state_->withState([&](StreamStateView& s) {
        // The manager's lock is taken inside the state lock, never the other way round.
        return markStreamPausedLocked(s, displays.state());
    });
    resetPacers();
    if (ownership.ownsCurrentDisplay) {
        services.physicalMouseFence->deactivate();
        if (displays.state().activeDisplayID != 0) session_.scheduleGraceTeardown(ownership.generation);
    }
    session_.publishSnapshot();
}

void LiveStreamController::runStopStreamJob(JobContext& job) {
    pipeline_->stopCaptureAndWait(job);
    shutDownMedia();
    state_->withState([](StreamStateView& s) {
        s.isStreaming = false;
        s.streaming.activeSplitLayout.reset();
    });
    resetPacers();
    session_.cancelGraceTeardown();
    leaveVirtualWorkspace(job);
    session_.publishSnapshot();
}

void LiveStreamController::leaveVirtualWorkspace(JobContext& job) {
    const auto& services = services_;
    (void)services.windowLock->reconnectAnchorWindow(leaveAnchorMaxAge);
    struct Taken {
        bool created = false;
        bool mirrored = false;
        std::optional<uint64_t> generation{};
    };
    auto taken = state_->withState([](StreamStateView& s) {
        auto& streaming = s.streaming;
        streaming.activeVirtualSourceRect.reset();
        streaming.activeVirtualViewportBounds.reset();
        return Taken{.created = std::exchange(streaming.createdVirtualDisplayForSession, false),
                     .mirrored = std::exchange(streaming.isVirtualMirrorActiveForSession, false),
                     .generation = std::exchange(streaming.ownedVirtualDisplayGeneration, std::nullopt)};
    });
    auto& displays = *services.virtualDisplayManager;
    if (!taken.mirrored) taken.mirrored = displays.state().mirrorsPhysicalDisplays();
    if (!taken.created && !taken.mirrored) {
        // Without a display of its own the stream moved the user's windows
        // where they are: they go back with the stream.
        services.appCatalog->restoreMovedWindows({.includingSpawned = true});
        return;
    }
    pipeline_->stopCaptureAndWait(job);
    if (!taken.created || !taken.generation || displays.state().ownerGeneration != *taken.generation) return;
    WorkspaceDisposal::tearDownVirtualWorkspace(job, services, shared_from_this(), taken.generation, taken.mirrored);
}

}  // namespace orvane
