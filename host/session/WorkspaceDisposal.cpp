#include "host/session/WorkspaceDisposal.h"

#include "host/session/SessionCore.h"

namespace orvane {

namespace {

struct Ownership {
    std::optional<uint64_t> generation{};
    bool created = false;
    bool mirrored = false;
};

// A stream job that ran after the close may have set the fields again; take
// them so that no later job disposes of the same display twice.
Ownership takeVirtualDisplayOwnership(const std::weak_ptr<SessionCore>& session) {
    auto core = session.lock();
    if (!core) return {};
    return core->withState([](SessionState& state) {
        auto& streaming = state.streaming;
        return Ownership{
            .generation = std::exchange(streaming.ownedVirtualDisplayGeneration, std::nullopt),
            .created = std::exchange(streaming.createdVirtualDisplayForSession, false),
            .mirrored = std::exchange(streaming.isVirtualMirrorActiveForSession, false),
        };
    });
}

bool stillOwns(const VirtualDisplayManagerInterface& displays, std::optional<uint64_t> generation) {
    return generation && *generation == displays.state().ownerGeneration;
}

}  // namespace

WorkspaceDisposal::WorkspaceDisposal(SessionCore& core) : core_(core) {}

void WorkspaceDisposal::enqueue(WorkspaceDisposalRequest request) {
    core_.streamExecutor->enqueue(
        [request = std::move(request)](JobContext& job) { finishWorkspaceAfterClose(job, request); });
}

void WorkspaceDisposal::finishWorkspaceAfterClose(JobContext& job, const WorkspaceDisposalRequest& request) {
    const auto& stream = request.stream;
    auto stopped = job.awaitDone([&stream](std::function<void()> done) { stream->stopCapture(std::move(done)); },
                                 captureStopDeadline, "capture stop after close");
    if (!stopped && stopped.error() == JobWaitError::stopped) return;
    const auto& services = request.services;
    services.audioMuteGuard->setStreamingAudioActive(false, request.sessionID);

    const Ownership live = takeVirtualDisplayOwnership(request.session);
    const auto generation = live.generation ? live.generation : request.ownedGeneration;
    const bool created = request.createdDisplay || live.created;
    const bool sessionMirror = request.mirrorActive || live.mirrored;

    auto& displays = *services.virtualDisplayManager;
    const bool mirroring = sessionMirror || displays.state().mirrorsPhysicalDisplays();
    const bool owns = created && stillOwns(displays, generation);
    const bool active = owns && displays.state().activeDisplayID != 0;

    switch (request.policy) {
        case VirtualWorkspaceClosePolicy::handoffToReplacementSession: return;
        case VirtualWorkspaceClosePolicy::preserveForGracePeriod:
            if (owns) services.physicalMouseFence->deactivate();
            if (active && request.onScheduleGraceTeardown) request.onScheduleGraceTeardown(generation);
            return;
        case VirtualWorkspaceClosePolicy::tearDownImmediately:
            if (owns) tearDownVirtualWorkspace(job, services, stream, generation, mirroring);
            return;
    }
}

void WorkspaceDisposal::tearDownVirtualWorkspace(JobContext& job, const SessionServices& services,
                                                 const std::shared_ptr<StreamController>& stream,
                                                 std::optional<uint64_t> generation, bool mirroring) {
    auto& displays = *services.virtualDisplayManager;
    auto& catalog = *services.appCatalog;
    const uint64_t focusSequence = services.windowRail->latestFocusSequence();
    const auto anchorUptime = std::chrono::nanoseconds(job.runtime().clock().monotonicNs());
    const auto anchor = services.windowLock->reconnectAnchorWindow(anchorMaxAge);
    services.physicalMouseFence->deactivate();
    stream->resetWindowMagnetWatch();

    if (mirroring) {
        (void)displays.releasePhysicalMirroring(generation, false);
        if (!job.sleep(settleAfterMirrorRelease)) return;
        displays.destroyVirtualDisplay(generation);
        if (!job.sleep(settleAfterMirrorDestroy)) return;
        // A display built meanwhile by someone else keeps the window layout.
        if (!stillOwns(displays, generation)) return;
        catalog.restorePhysicalMirrorWindowSnapshot();
    } else {
        const uint32_t activeDisplayID = displays.state().activeDisplayID;
        if (activeDisplayID != 0 && services.displayBounds) {
            if (auto bounds = services.displayBounds(activeDisplayID)) catalog.captureVirtualWorkspaceSnapshot(*bounds);
        }
        catalog.restoreMovedWindows({.includingSpawned = true});
        if (!job.sleep(settleAfterWindowRestore)) return;
        displays.destroyVirtualDisplay(generation);
        if (!job.sleep(settleAfterPlainDestroy)) return;
        if (!stillOwns(displays, generation)) return;
        const uint32_t remaining = displays.state().activeDisplayID;
        catalog.rescueOffscreenWindows(remaining == 0 ? std::nullopt : std::optional<uint32_t>(remaining));
    }
    if (!anchor) return;
    auto queue = services.windowLock->restoreQueue();
    for (const auto delay : {firstDriftRestore, secondDriftRestore}) {
        queue->asyncAfter(delay, [windowLock = services.windowLock, anchor = *anchor, anchorUptime, focusSequence] {
            windowLock->restoreLockedWindowIfDrifted(anchor, anchorUptime, focusSequence, nullptr);
        });
    }
}

}  // namespace orvane
