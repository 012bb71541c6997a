#include "host/session/SessionIngressPort.h"

#include "host/session/SessionCore.h"

namespace orvane {

bool SessionIngressPort::isClosed() const {
    return core_.withState([](const SessionState& state) { return state.isClosed; });
}

std::optional<PairingCrypto> SessionIngressPort::liveCrypto() const {
    return core_.withState([](const SessionState& state) -> std::optional<PairingCrypto> {
        if (!state.isLive()) return std::nullopt;
        return state.sessionCrypto;
    });
}

void SessionIngressPort::noteClientActivity() {
    const MonotonicTime now = core_.runtime.clock().monotonicNow();
    core_.withState([now](SessionState& state) { state.lastClientActivityTime = now; });
}

DatagramIngressPort::SingleUDPPath SessionIngressPort::singleUDPPath() const {
    const auto* udp = core_.singleUDP();
    if (!udp || !udp->rawSend) return SingleUDPPath::none;
    return udp->rudp ? SingleUDPPath::reliable : SingleUDPPath::rawOnly;
}

bool SessionIngressPort::handleSingleUDPControl(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration) {
    return core_.control.handleIncomingSingleUDPControl(datagram, onAuthenticatedMigration);
}

void SessionIngressPort::sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                            uint8_t epoch) {
    core_.control.sendSingleUDPReply(channel, payload, timestampUs, epoch);
}

std::optional<Bytes> SessionIngressPort::sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                                   uint8_t epoch) {
    return core_.control.sealReplyDatagram(channel, payload, timestampUs, epoch);
}

void SessionIngressPort::sendReply(Bytes datagram, const std::shared_ptr<UdpFlow>& from) {
    auto target = core_.withState([&](const SessionState& state) {
        if (state.udpConnection) return state.udpConnection;
        if (state.fallbackUDPConnection) return state.fallbackUDPConnection;
        return from;
    });
    core_.replyPath.sendReplyDatagram(std::move(datagram), std::move(target));
}

void SessionIngressPort::updateReplyPath(const std::shared_ptr<UdpFlow>& from) {
    core_.replyPath.updateUDPReplyPath(from);
}

void SessionIngressPort::deliverInput(const InputEvent& event) { core_.usb.deliverInputEvent(event); }

void SessionIngressPort::handleNack(uint32_t frameID, const std::vector<uint16_t>& missingFragIndices) {
    core_.engines.stream->handleNack(frameID, missingFragIndices);
}

}  // namespace orvane
