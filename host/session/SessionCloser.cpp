#include "host/session/SessionCloser.h"

#include <array>

#include "core/control/USBControlFraming.h"
#include "host/session/SessionCore.h"

namespace orvane {

namespace {

// What close takes out of the state in its one locked step.
struct TakenAtClose {
    bool wasDisplaced = false;
    bool createdDisplay = false;
    bool mirrorActive = false;
    std::optional<uint64_t> ownedGeneration{};
    bool explicitStopRequested = false;
    std::shared_ptr<TimerSource> statsTimer{};
    std::shared_ptr<UdpFlow> udpConnection{};
    std::shared_ptr<UdpFlow> fallbackUDPConnection{};
    decltype(HostSessionCallbacks::onDisconnected) onDisconnected{};
    decltype(HostSessionCallbacks::onScheduleGraceTeardown) onScheduleGraceTeardown{};
};

std::optional<TakenAtClose> takeForClose(SessionState& state, bool notify) {
    if (state.isClosed) return std::nullopt;
    auto& streaming = state.streaming;
    TakenAtClose taken{
        .wasDisplaced = state.isDisplaced,
        .createdDisplay = std::exchange(streaming.createdVirtualDisplayForSession, false),
        .mirrorActive = std::exchange(streaming.isVirtualMirrorActiveForSession, false),
        .ownedGeneration = std::exchange(streaming.ownedVirtualDisplayGeneration, std::nullopt),
        .explicitStopRequested = std::exchange(streaming.explicitStopRequested, false),
        .statsTimer = std::exchange(streaming.statsTimer, nullptr),
        .udpConnection = std::exchange(state.udpConnection, nullptr),
        .fallbackUDPConnection = std::exchange(state.fallbackUDPConnection, nullptr),
    };
    state.isStreaming = false;
    state.isClosed = true;
    streaming.activeSplitLayout.reset();
    streaming.clientSupportsWindowRail = false;
    // Released, not cancelled: the server's listener owns that flow.
    state.udpIncomingConnection = nullptr;
    auto& callbacks = state.callbacks;
    if (notify) taken.onDisconnected = callbacks.onDisconnected;
    callbacks.onDisconnected = nullptr;
    callbacks.onSnapshotUpdated = nullptr;
    callbacks.onPrepareTakeover = nullptr;
    callbacks.onAuthenticated = nullptr;
    taken.onScheduleGraceTeardown = std::exchange(callbacks.onScheduleGraceTeardown, nullptr);
    callbacks.onCancelGraceTeardown = nullptr;
    return taken;
}

}  // namespace

SessionCloser::SessionCloser(SessionCore& core) : core_(core) {}

void SessionCloser::close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected) {
    auto taken = core_.withState([&](SessionState& state) { return takeForClose(state, notifyDisconnected); });
    if (!taken) return;
    core_.control.endHandshakeDeadline();
    if (taken->statsTimer) taken->statsTimer->cancel();

    const auto& stream = core_.engines.stream;
    const auto& services = core_.services;
    stream->detachPipelineCallbacks();
    const bool handsOff = policy == VirtualWorkspaceClosePolicy::handoffToReplacementSession || taken->wasDisplaced;
    // A successor of the same client keeps the fence following its pointer.
    if (!handsOff) services.physicalMouseFence->clearPhysicalMouseActivityCallback();
    stream->resetWindowMagnetWatch();
    core_.engines.workspace->removeWorkspaceObservers();
    auto railSyncTimer =
        core_.withState([](SessionState& state) { return std::exchange(state.streaming.railSyncTimer, nullptr); });
    if (railSyncTimer) railSyncTimer->cancel();

    const std::weak_ptr<SessionCore> weak = core_.weak_from_this();
    core_.queues.videoSend->async([weak] {
        if (auto core = weak.lock()) core->withState([](SessionState& state) { state.streaming.wanNextSendNs = 0; });
    });
    stream->stopPacers();
    core_.queues.semantic->async([weak] {
        if (auto core = weak.lock()) core->closer.cancelPendingSemanticWork();
    });
    resetRailState();

    core_.engines.clipboardSync->stop();
    stream->stopCursorTracker();
    core_.engines.inputInjector->releaseAllInputs();
    if (services.isolatedSeatManager) {
        core_.runtime.mainQueue()->async(
            [manager = std::weak_ptr<IsolatedSeatManagerInterface>(services.isolatedSeatManager)] {
                if (auto seat = manager.lock()) seat->releaseSeatViewInputs();
            });
    }
    stream->invalidateEncoders();
    services.audioMuteGuard->setStreamingAudioActive(false, core_.sessionID);

    auto effective = handsOff ? VirtualWorkspaceClosePolicy::handoffToReplacementSession : policy;
    if (effective == VirtualWorkspaceClosePolicy::preserveForGracePeriod && taken->explicitStopRequested) {
        // The client had asked to stop: nothing to keep for its return.
        effective = VirtualWorkspaceClosePolicy::tearDownImmediately;
    }
    core_.disposal.enqueue({
        .session = core_.streamSession(),
        .sessionID = core_.sessionID,
        .ownedGeneration = taken->ownedGeneration,
        .createdDisplay = taken->createdDisplay,
        .mirrorActive = taken->mirrorActive,
        .policy = effective,
        .onScheduleGraceTeardown = std::move(taken->onScheduleGraceTeardown),
        .stream = stream,
        .services = core_.streamPort.services(),
    });

    if (const auto* usb = core_.usbTransport()) {
        usb->channel->close(reason);
    } else if (const auto* udp = core_.singleUDP()) {
        udp->rudp->stop();
    } else if (const auto* tcp = core_.tcp()) {
        // cancel() alone removes the state handler: it stops every report not
        // yet started and drops the handler on the control queue behind the
        // one that may be running. Clearing it from here instead would race
        // with that report when close runs on another thread (the server's
        // stop, the last owner going) and could empty it mid-call.
        tcp->connection->cancel();
    }
    stream->stopPacers();
    if (taken->udpConnection || taken->fallbackUDPConnection) {
        // Behind the sends already queued on the transmit queue.
        core_.queues.videoSend->async([media = core_.queues.media, udp = std::move(taken->udpConnection),
                                       fallback = std::move(taken->fallbackUDPConnection)] {
            media->async([udp, fallback] {
                if (udp) udp->cancel();
                if (fallback) fallback->cancel();
            });
        });
    }

    if (taken->onDisconnected) {
        if (auto owner = core_.owner()) taken->onDisconnected(owner, reason);
    }
}

void SessionCloser::cancelPendingSemanticWork() {
    auto pending = core_.withState([](SessionState& state) {
        auto& streaming = state.streaming;
        std::array items{
            std::exchange(streaming.pendingFastFocusProbe, nullptr),
            std::exchange(streaming.pendingSettleFocusProbe, nullptr),
            std::exchange(streaming.pendingWindowMapPush, nullptr),
            std::exchange(streaming.pendingCatalogRefresh, nullptr),
            std::exchange(streaming.pendingRailPush, nullptr),
            std::exchange(streaming.pendingLockExpiryRailPush, nullptr),
        };
        streaming.lastPushedFocusState.reset();
        return items;
    });
    for (const auto& item : pending) {
        if (item) item->cancel();
    }
}

void SessionCloser::resetRailState() {
    auto token = core_.withState([](SessionState& state) {
        auto& streaming = state.streaming;
        auto taken = std::exchange(streaming.railEngineListenerToken, std::nullopt);
        ++streaming.railPushGeneration;
        // Stream jobs still queued find their sequence stale and give up.
        ++streaming.latestStreamConfigSeq;
        streaming.lastPushedRailSignature.clear();
        streaming.lastPushedRailSnap.reset();
        streaming.sentRailIconBundleIDs.clear();
        streaming.inFlightRailIconBundleIDs.clear();
        streaming.failedRailIconUntil.clear();
        streaming.lastRailTopologyFingerprint = 0;
        streaming.railSyncTickCounter = 0;
        streaming.activeTransitionDepth = 0;
        streaming.streamRecoveryTimestamps.clear();
        streaming.pendingDisplayListBroadcast = false;
        streaming.pendingRotationAnchorWindow.reset();
        streaming.pendingRotationMirrorSnapshot.reset();
        return taken;
    });
    if (token) core_.services.windowRail->removeChangeListener(*token);
}

void SessionCloser::notifyReplacedAndClose(std::string byDeviceName) {
    const bool displaced = core_.withState([](SessionState& state) {
        if (state.isClosed || state.isDisplaced) return false;
        state.isDisplaced = true;
        state.isStreaming = false;
        return true;
    });
    if (!displaced) return;
    const auto& stream = core_.engines.stream;
    stream->detachPipelineCallbacks();
    core_.engines.clipboardSync->stop();
    stream->stopCursorTracker();
    stream->invalidateEncoders();
    core_.services.audioMuteGuard->setStreamingAudioActive(false, core_.sessionID);
    core_.streamExecutor->enqueue([stream](JobContext& job) {
        (void)job.awaitDone([&stream](std::function<void()> done) { stream->stopCapture(std::move(done)); },
                            captureStopDeadline, "capture stop after replacement");
    });
    sendReplacementAndClose(byDeviceName);
}

void SessionCloser::scheduleReplacedClose(const std::string& byDeviceName, std::chrono::nanoseconds delay) {
    core_.queues.control->asyncAfter(delay, [weak = core_.weak_from_this(), byDeviceName] {
        if (auto core = weak.lock()) {
            core->close(std::string(replacedReasonPrefix) + byDeviceName,
                        VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
        }
    });
}

void SessionCloser::sendReplacementAndClose(const std::string& byDeviceName) {
    const ControlMessage message = ControlMessage::SessionReplaced{.byDeviceName = byDeviceName};
    if (const auto* usb = core_.usbTransport()) {
        if (auto frame = USBControlFraming::encodeControl(message)) {
            usb->channel->sendRaw(std::move(*frame));
            return scheduleReplacedClose(byDeviceName, usbReplacementDelay);
        }
    } else if (const auto* udp = core_.singleUDP()) {
        if (auto json = message.encode()) {
            (void)udp->rudp->enqueueMessage(asBytes(*json), true);
            return scheduleReplacedClose(byDeviceName, singleUDPReplacementDelay);
        }
    } else if (core_.tcp()) {
        // Built on the control queue, so a sealed frame takes the next
        // sequence in sending order.
        core_.queues.control->async([weak = core_.weak_from_this(), message, byDeviceName] {
            auto core = weak.lock();
            if (!core) return;
            auto frame = core->control.encodeTCPControlFrame(message);
            if (!frame) {
                return core->close(std::string(replacedReasonPrefix) + byDeviceName,
                                   VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
            }
            core->control.sendTCPFrame(std::move(*frame), [weak, byDeviceName](const std::optional<NetError>&) {
                if (auto sent = weak.lock())
                    sent->closer.scheduleReplacedClose(byDeviceName, tcpReplacementDelayAfterSend);
            });
            core->closer.scheduleReplacedClose(byDeviceName, tcpReplacementFallback);
        });
        return;
    }
    core_.close(std::string(replacedReasonPrefix) + byDeviceName,
                VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
}

}  // namespace orvane
