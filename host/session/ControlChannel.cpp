// Start, the handshake deadline, sending on every transport, and the commit
// and sealing switch of a successful handshake. The TCP receive loop is in
// ControlChannelTcp.cpp, the single-UDP wiring in ControlChannelUdp.cpp.

#include "host/session/ControlChannel.h"

#include <fmt/format.h>

#include "core/common/Check.h"
#include "core/control/ControlFraming.h"
#include "core/control/USBControlFraming.h"
#include "core/transport/RUDPFramer.h"
#include "host/session/SessionCore.h"

namespace orvane {

namespace {

// `welcome` and `authRejected` travel plain whatever the channel's state: the
// client reads them before (or without) having the key.
bool mayBeSealed(const ControlMessage& message) {
    return !message.get<ControlMessage::Welcome>() && !message.get<ControlMessage::AuthRejected>();
}

}  // namespace

std::string_view toString(ControlSendError error) {
    switch (error) {
        case ControlSendError::encodingFailed: return "encodingFailed";
        case ControlSendError::tooLargeForTransport: return "tooLargeForTransport";
    }
    return "encodingFailed";
}

ControlChannel::ControlChannel(SessionCore& core) : core_(core) {}

void ControlChannel::closeWith(std::string reason) {
    core_.close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
}

void ControlChannel::start() {
    const std::weak_ptr<SessionCore> weak = core_.weak_from_this();
    // The display manager is shared: the session started last follows its trace.
    core_.services.virtualDisplayManager->setOnTrace([weak](const std::string& line) {
        if (auto core = weak.lock()) core->engines.stream->rotationTraceStep("vd: " + line);
    });

    auto timer = core_.runtime.makeTimer(core_.queues.control);
    timer->setHandler([weak] {
        if (auto core = weak.lock()) core->control.handshakeTimedOut();
    });
    timer->schedule(handshakeTimeout);
    const bool mayStart = core_.withState([&](SessionState& state) {
        if (state.isClosed || state.isAuthenticated) return false;
        if (state.handshakeTimeoutTimer) state.handshakeTimeoutTimer->cancel();
        state.handshakeTimeoutTimer = timer;
        return true;
    });
    if (!mayStart) {
        timer->cancel();
        return;
    }
    if (const auto* tcp = core_.tcp()) {
        tcp->connection->setStateHandler([weak](const NetState& state) {
            if (auto core = weak.lock()) core->control.handleConnectionState(state);
        });
        tcp->connection->start(core_.queues.control);
    } else if (const auto* udp = core_.singleUDP()) {
        udp->rudp->start();
    }
}

void ControlChannel::handshakeTimedOut() {
    const auto [authenticated, closed] =
        core_.withState([](const SessionState& state) { return std::pair(state.isAuthenticated, state.isClosed); });
    if (authenticated || closed) return;
    closeWith(std::string(handshakeTimeoutReason));
}

ControlSendResult ControlChannel::sendControl(const ControlMessage& message) {
    auto json = message.encode();
    if (!json) return std::unexpected(ControlSendError::encodingFailed);
    if (core_.singleUDP() && !core_.usbTransport() && json->size() > singleUDPMessageLimitBytes) {
        // The reliable layer would refuse it; say so, so the caller can answer.
        core_.log(fmt::format("Control message {} ({} bytes) refused: single-UDP messages carry at most {} bytes",
                              message.caseName(), json->size(), singleUDPMessageLimitBytes));
        return std::unexpected(ControlSendError::tooLargeForTransport);
    }
    core_.queues.control->async(
        [weak = core_.weak_from_this(), json = std::move(*json), sealable = mayBeSealed(message)]() mutable {
            if (auto core = weak.lock()) core->control.sendJsonOnTransport(std::move(json), sealable);
        });
    return {};
}

void ControlChannel::sendControlImmediately(const ControlMessage& message) {
    ORVANE_DCHECK(core_.queues.control->isCurrent());
    auto json = message.encode();
    if (!json) return;
    sendJsonOnTransport(std::move(*json), mayBeSealed(message));
}

void ControlChannel::sendJsonOnTransport(const std::string& json, bool sealable) {
    if (core_.withState([](const SessionState& state) { return state.isClosed; })) return;
    if (const auto* usb = core_.usbTransport()) {
        usb->channel->sendRaw(USBStreamFraming::encode(USBFrameType::control, asBytes(json)));
    } else if (const auto* udp = core_.singleUDP()) {
        (void)udp->rudp->enqueueMessage(asBytes(json), sealable);
    } else if (core_.tcp()) {
        if (auto frame = tcpFrameFromJson(json, sealable)) sendTCPFrame(std::move(*frame));
    }
}

std::optional<Bytes> ControlChannel::encodeTCPControlFrame(const ControlMessage& message) {
    auto json = message.encode();
    if (!json) return std::nullopt;
    return tcpFrameFromJson(*json, mayBeSealed(message));
}

std::optional<Bytes> ControlChannel::tcpFrameFromJson(const std::string& json, bool sealable) {
    struct Plan {
        bool closed = false;
        bool exhausted = false;
        std::optional<PairingCrypto> crypto{};
        uint32_t sequence = 0;
    };
    Plan plan = core_.withState([&](const SessionState& state) {
        Plan taken{.closed = state.isClosed};
        if (taken.closed || !sealable || !state.isControlAEADEnabled || !state.sessionCrypto) return taken;
        taken.crypto = state.sessionCrypto;
        return taken;
    });
    if (plan.crypto) {
        const auto sequence = withCounters([](Counters& counters) { return counters.tcpControlTxSeq.next(); });
        if (sequence) {
            plan.sequence = *sequence;
        } else {
            plan.exhausted = true;
            plan.crypto.reset();
        }
    }
    if (plan.closed) return std::nullopt;
    if (plan.exhausted) {
        closeWith(std::string(sequenceExhaustedReason));
        return std::nullopt;
    }
    auto frame = plan.crypto
                     ? ControlFraming::encodeEncryptedPayload(
                           asBytes(json), *plan.crypto,
                           {.sequence = plan.sequence, .epoch = SessionCore::sessionEpoch, .isHostToClient = true})
                     : ControlFraming::encodePlainPayload(json);
    if (!frame) return std::nullopt;
    return std::move(*frame);
}

size_t ControlChannel::sendBacklogLimit() const {
    const bool authenticated = core_.withState([](const SessionState& state) { return state.isAuthenticated; });
    return authenticated ? static_cast<size_t>(ControlFraming::defaultMaxFrameBytes) + sendBacklogMarginBytes
                         : preAuthSendBacklogBytes;
}

void ControlChannel::sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) {
    ORVANE_DCHECK(core_.queues.control->isCurrent());
    const auto* tcp = core_.tcp();
    if (!tcp) return;
    const size_t size = frame.size();
    unsentTCPBytes_ += size;
    if (unsentTCPBytes_ > sendBacklogLimit()) {
        // A peer that stopped reading: holding ever more replies for it
        // would cost unbounded memory.
        core_.log(fmt::format("Control send backlog of {} bytes: the client stopped reading", unsentTCPBytes_));
        closeWith(std::string(sendBacklogReason));
        if (completion)
            completion(NetError{.code = std::make_error_code(std::errc::no_buffer_space),
                                .description = std::string(sendBacklogReason)});
        return;
    }
    tcp->connection->send(std::move(frame), [weak = core_.weak_from_this(), size,
                                             completion = std::move(completion)](const std::optional<NetError>& error) {
        if (auto core = weak.lock()) core->control.unsentTCPBytes_ -= size;
        if (completion) completion(error);
    });
}

bool ControlChannel::commitAuthentication(HelloCommit commit) {
    const MonotonicTime now = core_.runtime.clock().monotonicNow();
    std::shared_ptr<TimerSource> timer;
    const bool committed = core_.withState([&](SessionState& state) {
        if (state.isClosed || state.isDisplaced || state.isAuthenticated) return false;
        timer = std::exchange(state.handshakeTimeoutTimer, nullptr);
        state.sessionCrypto = std::move(commit.crypto);
        state.isAuthenticated = true;
        state.lastClientActivityTime = now;
        state.clientDeviceName = std::move(commit.deviceName);
        state.clientCapabilities = std::move(commit.capabilities);
        state.streaming.activeConfig = std::move(commit.negotiatedConfig);
        return true;
    });
    if (timer) timer->cancel();
    if (!committed) return false;
    if (const auto* usb = core_.usbTransport()) usb->channel->setAuthenticated(true);
    // A verified peer may send messages as large as the layer carries.
    if (const auto* udp = core_.singleUDP()) udp->rudp->setReceiveCap(std::nullopt);
    return true;
}

void ControlChannel::sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) {
    core_.queues.control->async([weak = core_.weak_from_this(), welcome = std::move(welcome), enableSealedControl] {
        auto core = weak.lock();
        if (!core) return;
        core->sendControlImmediately(welcome);
        if (!enableSealedControl) return;
        core->control.withCounters([](Counters& counters) {
            counters.tcpControlTxSeq = SealSequenceCounter{};
            counters.inboundControlSequenceWindow = UDPReplayWindow{};
        });
        core->withState([](SessionState& state) { state.isControlAEADEnabled = true; });
    });
}

std::optional<Bytes> ControlChannel::sealReplyDatagram(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                                       uint8_t epoch) {
    struct Plan {
        std::optional<uint32_t> sequence{};
        std::optional<PairingCrypto> crypto{};
    };
    Plan plan{.sequence = withCounters([](Counters& counters) { return counters.pongSeq.next(); }),
              .crypto = core_.withState([](const SessionState& state) { return state.sessionCrypto; })};
    if (!plan.sequence) {
        closeWith(std::string(sequenceExhaustedReason));
        return std::nullopt;
    }
    if (!plan.crypto) return std::nullopt;
    const size_t sealedLength = payload.size() + PairingCrypto::tagSize;
    PacketFlags flags;
    flags.insert(PacketFlags::encrypted);
    Bytes datagram =
        PacketHeader::make(channel, flags, epoch, static_cast<uint16_t>(std::min<size_t>(sealedLength, UINT16_MAX)),
                           *plan.sequence, timestampUs)
            .serialize();
    datagram.reserve(PacketHeader::byteSize + sealedLength);
    if (!plan.crypto->sealAppending(payload, channel, *plan.sequence, epoch, true, datagram)) return std::nullopt;
    return datagram;
}

}  // namespace orvane
