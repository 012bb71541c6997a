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

SessionCloser::SessionCloser(Parts parts, Links links) : parts_(parts), links_(std::move(links)) {}

void SessionCloser::close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected) {
    auto taken =
        parts_.lifecycle.withState([&](SessionState& state) { return takeForClose(state, notifyDisconnected); });
    if (!taken) return;
    links_.endHandshakeDeadline();
    if (taken->statsTimer) taken->statsTimer->cancel();

    const auto& stream = parts_.engines.stream;
    // After the closed lifecycle is published: a stream step that still saw
    // the session live has finished, and every later one sees the close.
    const StreamStateAtClose streamAtClose = stream->takeStateAtClose();
    const auto& services = parts_.services;
    stream->detachPipelineCallbacks();
    const bool handsOff = policy == VirtualWorkspaceClosePolicy::handoffToReplacementSession || taken->wasDisplaced;
    // A successor of the same client keeps the fence following its pointer.
    if (!handsOff) services.physicalMouseFence->clearPhysicalMouseActivityCallback();
    stream->resetWindowMagnetWatch();
    parts_.engines.workspace->removeWorkspaceObservers();

    stream->stopPacers();
    parts_.engines.workspace->resetAtClose();
    stream->resetStreamBookkeeping();

    parts_.engines.clipboardSync->stop();
    stream->stopCursorTracker();
    parts_.engines.inputInjector->releaseAllInputs();
    if (const auto& seat = parts_.services.isolatedSeatManager) {
        parts_.queues.queues().main->async([manager = std::weak_ptr<IsolatedSeatManagerInterface>(seat)] {
            if (auto live = manager.lock()) live->releaseSeatViewInputs();
        });
    }
    stream->invalidateEncoders();
    services.audioMuteGuard->setStreamingAudioActive(false, parts_.lifecycle.identity().sessionID);

    auto effective = handsOff ? VirtualWorkspaceClosePolicy::handoffToReplacementSession : policy;
    if (effective == VirtualWorkspaceClosePolicy::preserveForGracePeriod && streamAtClose.explicitStopRequested) {
        // The client had asked to stop: nothing to keep for its return.
        effective = VirtualWorkspaceClosePolicy::tearDownImmediately;
    }
    parts_.engines.stream->disposeWorkspaceAfterClose({
        .sessionID = parts_.lifecycle.identity().sessionID,
        .ownedGeneration = streamAtClose.ownedGeneration,
        .createdDisplay = streamAtClose.createdDisplay,
        .mirrorActive = streamAtClose.mirrorActive,
        .policy = effective,
        .onScheduleGraceTeardown = std::move(taken->onScheduleGraceTeardown),
    });

    const SessionTransport& transport = parts_.transport.transport();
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
        parts_.queues.queues().videoSend->async([media = parts_.queues.queues().media,
                                                 udp = std::move(taken->udpConnection),
                                                 fallback = std::move(taken->fallbackUDPConnection)] {
            media->async([udp, fallback] {
                if (udp) udp->cancel();
                if (fallback) fallback->cancel();
            });
        });
    }

    if (taken->onDisconnected) {
        if (auto owner = parts_.lifecycle.owner()) taken->onDisconnected(owner, reason);
    }
}

void SessionCloser::notifyReplacedAndClose(std::string byDeviceName) {
    const bool displaced = parts_.lifecycle.withState([](SessionState& state) {
        if (state.isClosed || state.isDisplaced) return false;
        state.isDisplaced = true;
        return true;
    });
    if (!displaced) return;
    const auto& stream = parts_.engines.stream;
    stream->noteSessionDisplaced();
    stream->detachPipelineCallbacks();
    parts_.engines.clipboardSync->stop();
    stream->stopCursorTracker();
    stream->invalidateEncoders();
    parts_.services.audioMuteGuard->setStreamingAudioActive(false, parts_.lifecycle.identity().sessionID);
    parts_.queues.enqueueOnStreamExecutor([stream](JobContext& job) {
        (void)job.awaitDone([&stream](std::function<void()> done) { stream->stopCapture(std::move(done)); },
                            captureStopDeadline, "capture stop after replacement");
    });
    sendReplacementAndClose(byDeviceName);
}

void SessionCloser::scheduleReplacedClose(const std::string& byDeviceName, std::chrono::nanoseconds delay) {
    parts_.queues.queues().control->asyncAfter(delay, [this, weak = parts_.lifecycle.weakSession(), byDeviceName] {
        if (auto session = weak.lock()) {
            close(std::string(replacedReasonPrefix) + byDeviceName,
                  VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
        }
    });
}

void SessionCloser::sendReplacementAndClose(const std::string& byDeviceName) {
    const ControlMessage message = ControlMessage::SessionReplaced{.byDeviceName = byDeviceName};
    const SessionTransport& transport = parts_.transport.transport();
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
        parts_.queues.queues().control->async([this, weak = parts_.lifecycle.weakSession(), message, byDeviceName] {
            auto session = weak.lock();
            if (!session) return;
            auto frame = parts_.transport.encodeTCPControlFrame(message);
            if (!frame) {
                return close(std::string(replacedReasonPrefix) + byDeviceName,
                             VirtualWorkspaceClosePolicy::handoffToReplacementSession, true);
            }
            parts_.transport.sendTCPFrame(std::move(*frame),
                                          [this, weak, byDeviceName](const std::optional<NetError>&) {
                                              if (auto sent = weak.lock())
                                                  scheduleReplacedClose(byDeviceName, tcpReplacementDelayAfterSend);
                                          });
            scheduleReplacedClose(byDeviceName, tcpReplacementFallback);
        });
        return;
    }
    close(std::string(replacedReasonPrefix) + byDeviceName, VirtualWorkspaceClosePolicy::handoffToReplacementSession,
          true);
}

}  // namespace orvane
