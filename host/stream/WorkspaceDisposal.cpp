#include "host/stream/WorkspaceDisposal.h"

namespace orvane {

namespace {

bool stillOwns(const VirtualDisplayManagerInterface& displays, std::optional<uint64_t> generation) {
    return generation && *generation == displays.state().ownerGeneration;
}

}  // namespace

WorkspaceDisposal::WorkspaceDisposal(StreamSessionPort& session) : session_(session) {}

void WorkspaceDisposal::enqueue(WorkspaceDisposalRequest request) {
    session_.streamExecutor().enqueue(
        [request = std::move(request)](JobContext& job) { finishWorkspaceAfterClose(job, request); });
}

void WorkspaceDisposal::finishWorkspaceAfterClose(JobContext& job, const WorkspaceDisposalRequest& request) {
    const auto& stream = request.stream;
    auto stopped = job.awaitDone([&stream](std::function<void()> done) { stream->stopCapture(std::move(done)); },
                                 captureStopDeadline, "capture stop after close");
    if (!stopped && stopped.error() == JobWaitError::stopped) return;
    const auto& services = request.services;
    services.audioMuteGuard->setStreamingAudioActive(false, request.sessionID);

    // A stream job that ran after the close may have set the fields again;
    // take them so that no later job disposes of the same display twice.
    const StreamStateAtClose live = stream->takeVirtualDisplayOwnership();
    const auto generation = live.ownedGeneration ? live.ownedGeneration : request.ownedGeneration;
    const bool created = request.createdDisplay || live.createdDisplay;
    const bool sessionMirror = request.mirrorActive || live.mirrorActive;

    auto& displays = *services.virtualDisplayManager;
    const bool mirroring = sessionMirror || displays.state().mirrorsPhysicalDisplays();
    const bool owns = created && stillOwns(displays, generation);
    const bool active = owns && displays.state().activeDisplayID != 0;

    // Windows moved on the user's own displays go back with the session; a
    // display of its own keeps its windows until the display goes.
    if (!created && request.policy != VirtualWorkspaceClosePolicy::handoffToReplacementSession) {
        services.appCatalog->restoreMovedWindows({.includingSpawned = true});
    }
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

void WorkspaceDisposal::tearDownVirtualWorkspace(JobContext& job, const StreamServices& services,
                                                 const std::shared_ptr<StreamController>& stream,
                                                 std::optional<uint64_t> generation, bool mirroring) {
    (void)VirtualWorkspaceTeardown::run(
        {
            .displays = *services.virtualDisplayManager,
            .catalog = *services.appCatalog,
            .sleepFor = [&job](std::chrono::nanoseconds duration) { return job.sleep(duration); },
            .displayBounds = services.displayBounds,
            .noteFrontWindow =
                frontWindowNote(services.windowLock, *services.windowRail, job.runtime().clock(), nullptr),
            .releasePointer =
                [&services, &stream] {
                    services.physicalMouseFence->deactivate();
                    stream->resetWindowMagnetWatch();
                },
            // Nothing stops a teardown at close once it began.
            .isStillWanted = nullptr,
        },
        teardownParams, generation, mirroring);
}

std::function<VirtualWorkspaceTeardown::ScheduleDriftRestore(std::chrono::seconds maxAge)>
WorkspaceDisposal::frontWindowNote(std::shared_ptr<HostSessionWindowLockInterface> windowLock,
                                   const WindowRailEngineInterface& rail, const Clock& clock,
                                   std::function<bool()> isStillWanted) {
    return [windowLock = std::move(windowLock), &rail, &clock, isStillWanted = std::move(isStillWanted)](
               std::chrono::seconds maxAge) -> VirtualWorkspaceTeardown::ScheduleDriftRestore {
        const uint64_t focusSequence = rail.currentFocusSequence();
        const auto anchorUptime = std::chrono::nanoseconds(clock.monotonicNs());
        auto anchor = windowLock->reconnectAnchorWindow(maxAge);
        if (!anchor) return nullptr;
        return [windowLock, anchor = std::move(*anchor), anchorUptime, focusSequence,
                isStillWanted](std::chrono::milliseconds delay) {
            windowLock->restoreQueue()->asyncAfter(
                delay, [windowLock, anchor, anchorUptime, focusSequence, isStillWanted] {
                    windowLock->restoreLockedWindowIfDrifted(anchor, anchorUptime, focusSequence, isStillWanted);
                });
        };
    };
}

}  // namespace orvane
