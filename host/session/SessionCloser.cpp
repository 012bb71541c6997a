#include "host/session/SessionCloser.h"

#include <array>

#include "core/control/USBControlFraming.h"

namespace orvane {

namespace {

// What close takes out of the session's state in its one locked step.
struct TakenAtClose {
    bool wasDisplaced = false;
    std::shared_ptr<TimerSource> statsTimer{};
    std::shared_ptr<UdpFlow> udpConnection{};
    std::shared_ptr<UdpFlow> fallbackUDPConnection{};
    decltype(HostSessionCallbacks::onDisconnected) onDisconnected{};
    decltype(HostSessionCallbacks::onScheduleGraceTeardown) onScheduleGraceTeardown{};
};

std::optional<TakenAtClose> takeForClose(SessionState& state, bool notify) {
    if (state.isClosed) return std::nullopt;
    TakenAtClose taken{
        .wasDisplaced = state.isDisplaced,
        .statsTimer = std::exchange(state.statsTimer, nullptr),
        .udpConnection = std::exchange(state.udpConnection, nullptr),
        .fallbackUDPConnection = std::exchange(state.fallbackUDPConnection, nullptr),
    };
    state.isClosed = true;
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

SessionCloser::SessionCloser(CloserPort& port) : port_(port) {}

void SessionCloser::close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected) {
    auto taken = port_.withState([&](SessionState& state) { return takeForClose(state, notifyDisconnected); });
    if (!taken) return;
    port_.endHandshakeDeadline();
    if (taken->statsTimer) taken->statsTimer->cancel();

    const auto& stream = port_.stream();
    // After the closed lifecycle is published: a stream step that still saw
    // the session live has finished, and every later one sees the close.
    const StreamStateAtClose streamAtClose = stream->takeStateAtClose();
    const auto& services = port_.services();
    stream->detachPipelineCallbacks();
    const bool handsOff = policy == VirtualWorkspaceClosePolicy::handoffToReplacementSession || taken->wasDisplaced;
    // A successor of the same client keeps the fence following its pointer.
    if (!handsOff) services.physicalMouseFence->clearPhysicalMouseActivityCallback();
    stream->resetWindowMagnetWatch();
    port_.workspace().removeWorkspaceObservers();

    stream->stopPacers();
    port_.workspace().resetAtClose();
    stream->resetStreamBookkeeping();

    port_.clipboard().stop();
    stream->stopCursorTracker();
    port_.inputInjector().releaseAllInputs();
    if (const auto& seat = port_.isolatedSeat()) {
        port_.mainQueue()->async([manager = std::weak_ptr<IsolatedSeatManagerInterface>(seat)] {
            if (auto live = manager.lock()) live->releaseSeatViewInputs();
        });
    }
    stream->invalidateEncoders();
    services.audioMuteGuard->setStreamingAudioActive(false, port_.sessionID());

    auto effective = handsOff ? VirtualWorkspaceClosePolicy::handoffToReplacementSession : policy;
    if (effective == VirtualWorkspaceClosePolicy::preserveForGracePeriod && streamAtClose.explicitStopRequested) {
        // The client had asked to stop: nothing to keep for its return.
        effective = VirtualWorkspaceClosePolicy::tearDownImmediately;
    }
    port_.disposeWorkspace({
        .sessionID = port_.sessionID(),
        .ownedGeneration = streamAtClose.ownedGeneration,
        .createdDisplay = streamAtClose.createdDisplay,
        .mirrorActive = streamAtClose.mirrorActive,
        .policy = effective,
        .onScheduleGraceTeardown = std::move(taken->onScheduleGraceTeardown),
    });

    const SessionTransport& transport = port_.transport();
    if (const auto* usb = std::get_if<UsbTransport>(&transport)) {
        usb->channel->close(reason);
    } else if (const auto* udp = std::get_if<SingleUDPTransport>(&transport)) {
        udp->rudp->stop();
    } else if (const auto* tcp = std::get_if<TcpTransport>(&transport)) {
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
        port_.videoSendQueue()->async([media = port_.mediaQueue(), udp = std::move(taken->udpConnection),
                                       fallback = std::move(taken->fallbackUDPConnection)] {
            media->async([udp, fallback] {
                if (udp) udp->cancel();
                if (fallback) fallback->cancel();
            });
        });
    }

    if (taken->onDisconnected) {
        if (auto owner = port_.owner()) taken->onDisconnected(owner, reason);
    }
}

void SessionCloser::notifyReplacedAndClose(std::string byDeviceName) {
    const bool displaced = port_.withState([](SessionState& state) {
        if (state.isClosed || state.isDisplaced) return false;
        state.isDisplaced = true;
        return true;
    });
    if (!displaced) return;
    const auto& stream = port_.stream();
    stream->noteSessionDisplaced();
    stream->detachPipelineCallbacks();
    port_.clipboard().stop();
    stream->stopCursorTracker();
    stream->invalidateEncoders();
    port_.services().audioMuteGuard->setStreamingAudioActive(false, port_.sessionID());
    port_.enqueueOnStreamExecutor([stream](JobContext& job) {
        (void)job.awaitDone([&stream](std::function<void()> done) { stream->stopCapture(std::move(done)); },
                            captureStopDeadline, "capture stop after replacement");
    });
    sendReplacementAndClose(byDeviceName);
}

void SessionCloser::scheduleReplacedClose(const std::string& byDeviceName, std::chrono::nanoseconds delay) {
    port_.controlQueue()->asyncAfter(delay, [this, weak = port_.weakSession(), byDeviceName] {
        if (auto session = weak.lock()) {
            close(std::string(replacedReasonPrefix) + byDeviceName,
                  VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
        }
    });
}

void SessionCloser::sendReplacementAndClose(const std::string& byDeviceName) {
    const ControlMessage message = ControlMessage::SessionReplaced{.byDeviceName = byDeviceName};
    const SessionTransport& transport = port_.transport();
    if (const auto* usb = std::get_if<UsbTransport>(&transport)) {
        if (auto frame = USBControlFraming::encodeControl(message)) {
            usb->channel->sendRaw(std::move(*frame));
            return scheduleReplacedClose(byDeviceName, usbReplacementDelay);
        }
    } else if (const auto* udp = std::get_if<SingleUDPTransport>(&transport)) {
        if (auto json = message.encode()) {
            (void)udp->rudp->enqueueMessage(asBytes(*json), true);
            return scheduleReplacedClose(byDeviceName, singleUDPReplacementDelay);
        }
    } else {
        // Built on the control queue, so a sealed frame takes the next
        // sequence in sending order.
        port_.controlQueue()->async([this, weak = port_.weakSession(), message, byDeviceName] {
            auto session = weak.lock();
            if (!session) return;
            auto frame = port_.encodeTCPControlFrame(message);
            if (!frame) {
                return close(std::string(replacedReasonPrefix) + byDeviceName,
                             VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
            }
            port_.sendTCPFrame(std::move(*frame), [this, weak, byDeviceName](const std::optional<NetError>&) {
                if (auto sent = weak.lock()) scheduleReplacedClose(byDeviceName, tcpReplacementDelayAfterSend);
            });
            scheduleReplacedClose(byDeviceName, tcpReplacementFallback);
        });
        return;
    }
    close(std::string(replacedReasonPrefix) + byDeviceName, VirtualWorkspaceClosePolicy::handoffToReplacementSession,
          true);
}

}  // namespace orvane
