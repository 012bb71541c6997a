// Start, the handshake deadline, sending on every transport, and the commit
// and sealing switch of a successful handshake. The TCP receive loop is in
// ControlChannelTcp.cpp, the single-UDP wiring in ControlChannelUdp.cpp.

#include "host/session/ControlChannel.h"

#include <fmt/format.h>

#include "core/common/Check.h"
#include "core/control/ControlFraming.h"
#include "core/control/USBControlFraming.h"
#include "core/transport/RUDPFramer.h"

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

ControlChannel::ControlChannel(LifecycleRole& lifecycle, QueuesRole& queues, const SessionTransport& transport,
                               Links links)
    : lifecycle_(lifecycle), queues_(queues), transport_(transport), links_(std::move(links)) {}

ControlChannel::Facts ControlChannel::readFacts() const {
    return lifecycle_.withState([](const SessionState& state) {
        return Facts{
            .isAuthenticated = state.isAuthenticated, .isClosed = state.isClosed, .crypto = state.sessionCrypto};
    });
}

bool ControlChannel::isAuthenticated() const {
    return lifecycle_.withState([](const SessionState& state) { return state.isAuthenticated; });
}

bool ControlChannel::isClosed() const {
    return lifecycle_.withState([](const SessionState& state) { return state.isClosed; });
}

void ControlChannel::closeWith(std::string reason) { lifecycle_.close(std::move(reason)); }

void ControlChannel::start() {
    links_.followSharedTraces();
    const auto facts = readFacts();
    if (facts.isClosed || facts.isAuthenticated) return;
    auto timer = queues_.runtime().makeTimer(queues_.queues().control);
    timer->setHandler([weak = lifecycle_.weakSession(), this] {
        if (auto session = weak.lock()) handshakeTimedOut();
    });
    timer->schedule(handshakeTimeout);
    // A close or commit that came after the check above ended the deadline.
    bool armed = false;
    std::shared_ptr<TimerSource> replaced;
    {
        std::lock_guard guard(lock_);
        armed = !handshakeDeadlineEnded_;
        replaced = armed ? std::exchange(handshakeTimer_, timer) : timer;
    }
    if (replaced) replaced->cancel();
    if (!armed) return;
    if (const auto* connection = tcp()) {
        // Queued ahead of the connection's ready, which then decodes what
        // followed the hello.
        if (auto verified = std::exchange(verifiedHello_, std::nullopt)) {
            onControlQueue([this, hello = std::move(*verified)] { links_.handleVerifiedHello(hello); });
        }
        connection->connection->setStateHandler([weak = lifecycle_.weakSession(), this](const NetState& state) {
            if (auto session = weak.lock()) handleConnectionState(state);
        });
        connection->connection->start(queues_.queues().control);
    } else if (const auto* udp = singleUDP()) {
        udp->rudp->start();
    }
}

void ControlChannel::admitVerifiedHello(AdmittedHello admitted) {
    ORVANE_CHECK(tcp()) << "only a TCP session is admitted with a checked hello";
    verifiedHello_ = std::move(admitted.hello);
    tcpReceiveBuffer_ = std::move(admitted.following);
}

void ControlChannel::endHandshakeDeadline() {
    std::shared_ptr<TimerSource> timer;
    {
        std::lock_guard guard(lock_);
        handshakeDeadlineEnded_ = true;
        timer = std::exchange(handshakeTimer_, nullptr);
    }
    if (timer) timer->cancel();
}

void ControlChannel::handshakeTimedOut() {
    const auto facts = readFacts();
    if (facts.isAuthenticated || facts.isClosed) return;
    closeWith(std::string(handshakeTimeoutReason));
}

ControlSendResult ControlChannel::sendControl(const ControlMessage& message) {
    auto json = message.encode();
    if (!json) return std::unexpected(ControlSendError::encodingFailed);
    if (singleUDP() && json->size() > singleUDPMessageLimitBytes) {
        // The reliable layer would refuse it; say so, so the caller can answer.
        lifecycle_.log(fmt::format("Control message {} ({} bytes) refused: single-UDP messages carry at most {} bytes",
                                   message.caseName(), json->size(), singleUDPMessageLimitBytes));
        return std::unexpected(ControlSendError::tooLargeForTransport);
    }
    onControlQueue(
        [this, json = std::move(*json), sealable = mayBeSealed(message)] { sendJsonOnTransport(json, sealable); });
    return {};
}

void ControlChannel::sendControlImmediately(const ControlMessage& message) {
    ORVANE_DCHECK(queues_.queues().control->isCurrent());
    auto json = message.encode();
    if (!json) return;
    sendJsonOnTransport(std::move(*json), mayBeSealed(message));
}

void ControlChannel::sendJsonOnTransport(const std::string& json, bool sealable) {
    if (isClosed()) return;
    if (const auto* cable = usb()) {
        cable->channel->sendRaw(USBStreamFraming::encode(USBFrameType::control, asBytes(json)));
    } else if (const auto* udp = singleUDP()) {
        (void)udp->rudp->enqueueMessage(asBytes(json), sealable);
    } else if (tcp()) {
        if (auto frame = tcpFrameFromJson(json, sealable)) sendTCPFrame(std::move(*frame));
    }
}

std::optional<Bytes> ControlChannel::encodeTCPControlFrame(const ControlMessage& message) {
    auto json = message.encode();
    if (!json) return std::nullopt;
    return tcpFrameFromJson(*json, mayBeSealed(message));
}

std::optional<Bytes> ControlChannel::tcpFrameFromJson(const std::string& json, bool sealable) {
    const bool seal = sealable && withCounters([](const Counters& counters) { return counters.isSealedControlOn; });
    std::optional<PairingCrypto> crypto;
    if (seal) {
        auto facts = readFacts();
        if (facts.isClosed) return std::nullopt;
        crypto = std::move(facts.crypto);
    } else if (isClosed()) {
        return std::nullopt;
    }
    uint32_t sequence = 0;
    if (crypto) {
        const auto next = withCounters([](Counters& counters) { return counters.tcpControlTxSeq.next(); });
        if (!next) {
            closeWith(std::string(sequenceExhaustedReason));
            return std::nullopt;
        }
        sequence = *next;
    }
    auto frame =
        crypto ? ControlFraming::encodeEncryptedPayload(
                     asBytes(json), *crypto, {.sequence = sequence, .epoch = sessionEpoch, .isHostToClient = true})
               : ControlFraming::encodePlainPayload(json);
    if (!frame) return std::nullopt;
    return std::move(*frame);
}

size_t ControlChannel::sendBacklogLimit() const {
    return isAuthenticated() ? static_cast<size_t>(ControlFraming::defaultMaxFrameBytes) + sendBacklogMarginBytes
                             : preAuthSendBacklogBytes;
}

void ControlChannel::sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) {
    ORVANE_DCHECK(queues_.queues().control->isCurrent());
    const auto* connection = tcp();
    if (!connection) return;
    const size_t size = frame.size();
    unsentTCPBytes_ += size;
    if (unsentTCPBytes_ > sendBacklogLimit()) {
        // A peer that stopped reading: holding ever more replies for it
        // would cost unbounded memory.
        lifecycle_.log(fmt::format("Control send backlog of {} bytes: the client stopped reading", unsentTCPBytes_));
        closeWith(std::string(sendBacklogReason));
        if (completion)
            completion(NetError{.code = std::make_error_code(std::errc::no_buffer_space),
                                .description = std::string(sendBacklogReason)});
        return;
    }
    connection->connection->send(std::move(frame),
                                 [weak = lifecycle_.weakSession(), this, size,
                                  completion = std::move(completion)](const std::optional<NetError>& error) {
                                     if (auto session = weak.lock()) unsentTCPBytes_ -= size;
                                     if (completion) completion(error);
                                 });
}

bool ControlChannel::commitAuthentication(HelloCommit commit) {
    const MonotonicTime now = queues_.runtime().clock().monotonicNow();
    const bool stored = lifecycle_.withState([&](SessionState& state) {
        if (state.isClosed || state.isDisplaced || state.isAuthenticated) return false;
        state.sessionCrypto = std::move(commit.crypto);
        state.isAuthenticated = true;
        state.lastClientActivityTime = now;
        state.clientDeviceName = std::move(commit.deviceName);
        state.clientCapabilities = std::move(commit.capabilities);
        return true;
    });
    if (!stored) return false;
    // No stream request is admitted before the welcome that follows, so the
    // stream takes the configuration before any job can read it.
    links_.adoptNegotiatedConfig(commit.negotiatedConfig);
    endHandshakeDeadline();
    if (const auto* cable = usb()) cable->channel->setAuthenticated(true);
    // A verified peer may send messages as large as the layer carries.
    if (const auto* udp = singleUDP()) udp->rudp->setReceiveCap(std::nullopt);
    return true;
}

void ControlChannel::sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) {
    onControlQueue([this, welcome = std::move(welcome), enableSealedControl] {
        sendControlImmediately(welcome);
        if (!enableSealedControl) return;
        withCounters([](Counters& counters) {
            counters.tcpControlTxSeq = SealSequenceCounter{};
            counters.inboundControlSequenceWindow = UDPReplayWindow{};
            counters.isSealedControlOn = true;
        });
    });
}

std::optional<Bytes> ControlChannel::sealReplyDatagram(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                                       uint8_t epoch) {
    const auto sequence = withCounters([](Counters& counters) { return counters.pongSeq.next(); });
    if (!sequence) {
        closeWith(std::string(sequenceExhaustedReason));
        return std::nullopt;
    }
    const auto crypto = readFacts().crypto;
    if (!crypto) return std::nullopt;
    const size_t sealedLength = payload.size() + PairingCrypto::tagSize;
    PacketFlags flags;
    flags.insert(PacketFlags::encrypted);
    Bytes datagram =
        PacketHeader::make(channel, flags, epoch, static_cast<uint16_t>(std::min<size_t>(sealedLength, UINT16_MAX)),
                           *sequence, timestampUs)
            .serialize();
    datagram.reserve(PacketHeader::byteSize + sealedLength);
    if (!crypto->sealAppending(payload, channel, *sequence, epoch, true, datagram)) return std::nullopt;
    return datagram;
}

}  // namespace orvane
