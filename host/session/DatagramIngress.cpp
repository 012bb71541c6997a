#include "host/session/DatagramIngress.h"

#include "core/transport/NACKRequest.h"
#include "core/wire/InputEvent.h"
#include "host/session/SessionCore.h"

namespace orvane {

DatagramIngress::DatagramIngress(SessionCore& core) : core_(core) {}

std::optional<PacketHeader> DatagramIngress::framedHeader(ByteView datagram) {
    if (datagram.size() < PacketHeader::byteSize) return std::nullopt;
    auto header = PacketHeader::deserialize(datagram);
    if (!header || datagram.size() != PacketHeader::byteSize + header->payloadLength) return std::nullopt;
    return header;
}

Bytes DatagramIngress::probeAck(const PacketHeader& probe, ByteView datagram, uint32_t sequence) {
    Bytes reply = PacketHeader::make(PacketChannel::probeAck, PacketFlags{}, probe.epoch, probe.payloadLength, sequence,
                                     probe.timestampUs)
                      .serialize();
    const ByteView payload = datagram.subspan(PacketHeader::byteSize);
    reply.insert(reply.end(), payload.begin(), payload.end());
    return reply;
}

bool DatagramIngress::handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from) {
    const auto header = framedHeader(datagram);
    if (!header) return false;
    if (header->channel == PacketChannel::probe) {
        answerProbe(*header, datagram, from);
        return true;
    }
    auto opened = openLive(datagram);
    if (!opened || !acceptFresh(core_, opened->header)) return false;
    core_.replyPath.updateUDPReplyPath(from);
    // Taken whatever the channel, and also when the payload does not parse.
    (void)route(Path::mediaListener, *opened, from);
    return true;
}

bool DatagramIngress::handleIncomingSingleUDP(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration) {
    const auto* udp = core_.singleUDP();
    if (!udp || !udp->rawSend) return false;
    const auto header = framedHeader(datagram);
    if (!header) return false;
    if (header->channel == PacketChannel::control) {
        if (!udp->rudp) return true;
        return core_.control.handleIncomingSingleUDPControl(datagram, onAuthenticatedMigration);
    }
    auto opened = openLive(datagram);
    if (!opened || !acceptFresh(core_, opened->header)) return false;
    if (onAuthenticatedMigration) onAuthenticatedMigration();
    return route(Path::singleUDP, *opened, nullptr);
}

void DatagramIngress::answerProbe(const PacketHeader& probe, ByteView datagram, const std::shared_ptr<UdpFlow>& from) {
    struct Plan {
        uint32_t sequence = 0;
        bool closed = false;
    };
    const Plan plan = core_.withState(
        [](SessionState& state) { return Plan{.sequence = ++state.probeAckSeq, .closed = state.isClosed}; });
    if (plan.closed || !from) return;
    // Sent at once on the receiving thread: a flood of probes leaves no
    // queued replies behind.
    (void)from->send(probeAck(probe, datagram, plan.sequence));
}

std::optional<OpenedDatagram> DatagramIngress::openLive(ByteView datagram) {
    auto crypto = core_.withState([](const SessionState& state) -> std::optional<PairingCrypto> {
        if (!state.isLive()) return std::nullopt;
        return state.sessionCrypto;
    });
    if (!crypto) return std::nullopt;
    // Checks the sealed flag, then opens under the header's channel, epoch
    // and sequence; the epoch is not compared with the session's own.
    auto opened = DatagramCodec(*crypto, DatagramCodec::Side::host).open(datagram);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

bool DatagramIngress::acceptFresh(SessionCore& core, const PacketHeader& header) {
    const auto key = static_cast<uint16_t>(rawValue(header.channel) + 256 * header.epoch);
    const double now = core.mediaTimeSeconds();
    return core.withState([&](SessionState& state) {
        if (!UsbBinding::acceptMediaSequence(state, key, header.sequence)) return false;
        state.lastClientActivityTime = now;
        return true;
    });
}

bool DatagramIngress::route(Path path, const OpenedDatagram& opened, const std::shared_ptr<UdpFlow>& from) {
    switch (opened.header.channel) {
        case PacketChannel::input:
            if (auto event = InputEvent::deserialize(opened.payload)) core_.usb.deliverInputEvent(*event);
            return true;
        case PacketChannel::nack:
            if (auto request = NACKRequest::deserialize(opened.payload)) {
                core_.engines.stream->handleNack(request->frameID, request->missingFragIndices);
            }
            return true;
        case PacketChannel::ping: answerPing(path, opened, from); return true;
        default:
            // The media listener consumes the rest; the single-UDP path leaves
            // them (a sealed probe among them) to the server.
            return path == Path::mediaListener;
    }
}

void DatagramIngress::answerPing(Path path, const OpenedDatagram& ping, const std::shared_ptr<UdpFlow>& from) {
    const PacketHeader& header = ping.header;
    if (path == Path::singleUDP) {
        return core_.control.sendSingleUDPReply(PacketChannel::pong, ping.payload, header.timestampUs, header.epoch);
    }
    // Without a key or a seal nothing goes back: what arrived sealed never
    // returns in the clear.
    auto pong = core_.control.sealReplyDatagram(PacketChannel::pong, ping.payload, header.timestampUs, header.epoch);
    if (!pong) return;
    auto target = core_.withState([&](const SessionState& state) {
        if (state.udpConnection) return state.udpConnection;
        if (state.fallbackUDPConnection) return state.fallbackUDPConnection;
        return from;
    });
    core_.replyPath.sendReplyDatagram(std::move(*pong), std::move(target));
}

}  // namespace orvane
