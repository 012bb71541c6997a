#include "host/session/DatagramIngress.h"

#include "core/transport/NACKRequest.h"
#include "core/wire/InputEvent.h"

namespace orvane {

DatagramIngress::DatagramIngress(Parts parts, Links links) : parts_(parts), links_(std::move(links)) {}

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

DatagramIngress::SingleUDPPath DatagramIngress::singleUDPPath(const SessionTransport& transport) {
    const auto* udp = std::get_if<SingleUDPTransport>(&transport);
    if (!udp || !udp->rawSend) return SingleUDPPath::none;
    return udp->rudp ? SingleUDPPath::reliable : SingleUDPPath::rawOnly;
}

bool DatagramIngress::handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from) {
    const auto header = framedHeader(datagram);
    if (!header) return false;
    if (header->channel == PacketChannel::probe) {
        answerProbe(*header, datagram, from);
        return true;
    }
    auto opened = openLive(datagram);
    if (!opened || !acceptFresh(opened->header)) return false;
    links_.updateReplyPath(from);
    // Taken whatever the channel, and also when the payload does not parse.
    (void)route(Path::mediaListener, *opened, from);
    return true;
}

bool DatagramIngress::handleIncomingSingleUDP(ByteView datagram, const SingleUDPMigration& onAuthenticatedMigration) {
    const auto path = singleUDPPath(parts_.transport.transport());
    if (path == SingleUDPPath::none) return false;
    const auto header = framedHeader(datagram);
    if (!header) return false;
    if (header->channel == PacketChannel::control) {
        if (path != SingleUDPPath::reliable) return true;
        return links_.handleSingleUDPControl(datagram, onAuthenticatedMigration);
    }
    auto opened = openLive(datagram);
    if (!opened || !acceptFresh(opened->header)) return false;
    if (onAuthenticatedMigration) onAuthenticatedMigration();
    return route(Path::singleUDP, *opened, nullptr);
}

void DatagramIngress::answerProbe(const PacketHeader& probe, ByteView datagram, const std::shared_ptr<UdpFlow>& from) {
    const uint32_t sequence = probeAckSeq_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (parts_.lifecycle.withState([](const SessionState& state) { return state.isClosed; }) || !from) return;
    // Sent at once on the receiving thread: a flood of probes leaves no
    // queued replies behind.
    (void)from->send(probeAck(probe, datagram, sequence));
}

std::optional<OpenedDatagram> DatagramIngress::openLive(ByteView datagram) {
    auto crypto = parts_.lifecycle.withState([](const SessionState& state) { return state.liveCrypto(); });
    if (!crypto) return std::nullopt;
    // Checks the sealed flag, then opens under the header's channel, epoch
    // and sequence; the epoch is not compared with the session's own.
    auto opened = DatagramCodec(*crypto, DatagramCodec::Side::host).open(datagram);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

bool DatagramIngress::acceptFresh(const PacketHeader& header) {
    const auto key = static_cast<uint16_t>(rawValue(header.channel) + 256 * header.epoch);
    {
        std::lock_guard guard(replayLock_);
        // A key seen for the first time starts with an empty window; a
        // refused sequence leaves the stored window as it was.
        auto window = replayWindows_[key];
        if (!window.accept(header.sequence)) return false;
        replayWindows_[key] = window;
    }
    parts_.lifecycle.noteClientActivity();
    return true;
}

size_t DatagramIngress::replayWindowCount() const {
    std::lock_guard guard(replayLock_);
    return replayWindows_.size();
}

bool DatagramIngress::route(Path path, const OpenedDatagram& opened, const std::shared_ptr<UdpFlow>& from) {
    switch (opened.header.channel) {
        case PacketChannel::input:
            if (auto event = InputEvent::deserialize(opened.payload)) links_.deliverInput(*event);
            return true;
        case PacketChannel::nack:
            if (auto request = NACKRequest::deserialize(opened.payload)) {
                parts_.engines.stream->handleNack(request->frameID, request->missingFragIndices);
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
        return parts_.transport.sendSingleUDPReply(PacketChannel::pong, ping.payload, header.timestampUs, header.epoch);
    }
    // Without a key or a seal nothing goes back: what arrived sealed never
    // returns in the clear.
    auto pong = parts_.transport.sealReply(PacketChannel::pong, ping.payload, header.timestampUs, header.epoch);
    if (!pong) return;
    parts_.transport.sendReply(std::move(*pong), from);
}

}  // namespace orvane
