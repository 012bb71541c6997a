// Control on the single-UDP path: reliable-layer messages inside control
// datagrams, sealed unless they are the plain welcome or rejection, and the
// replies the path sends.

#include <fmt/format.h>

#include "core/control/ControlFraming.h"
#include "core/transport/DatagramCodec.h"
#include "core/transport/RUDPFramer.h"
#include "host/session/ControlChannel.h"
#include "host/session/HostSessionInterface.h"

namespace orvane {

void ControlChannel::installSingleUDPCallbacks() {
    const auto* udp = singleUDP();
    if (!udp) return;
    const auto weak = lifecycle_.weakSession();
    udp->rudp->onSendRUDPPayload = [weak, this](ByteView payload, bool encrypted) {
        if (auto session = weak.lock()) sendSingleUDPControlPayload(payload, encrypted);
    };
    udp->rudp->onCompleteMessageWithProtection = [weak, this](ByteView message, bool wasEncrypted) {
        auto session = weak.lock();
        if (!session) return;
        onControlQueue([this, message = Bytes(message.begin(), message.end()), wasEncrypted] {
            handleSingleUDPControlMessage(message, wasEncrypted);
        });
    };
    udp->rudp->setReceiveCap(HostSessionInterface::singleUDPPreAuthReceiveCapBytes);
    udp->rudp->onDeliveryFailed = [weak, this](uint32_t messageID, RUDPDeliveryFailure reason) {
        if (auto session = weak.lock()) {
            lifecycle_.log(fmt::format("Control message {} to the single-UDP client not delivered: {}", messageID,
                                       toString(reason)));
        }
    };
}

void ControlChannel::sendSingleUDPControlPayload(ByteView payload, bool encrypted) {
    const auto* udp = singleUDP();
    if (!udp || !udp->rawSend) return;
    const auto facts = readFacts();
    if (facts.isClosed) return;
    const auto sequence = withCounters([](Counters& counters) { return counters.singleUDPControlSeq.next(); });
    if (!sequence) return closeWith(std::string(sequenceExhaustedReason));

    PacketFlags flags;
    flags.insert(PacketFlags::reliable);
    if (encrypted) {
        if (!facts.crypto) return;
        flags.insert(PacketFlags::encrypted);
    }
    const size_t bodyLength = payload.size() + (encrypted ? PairingCrypto::tagSize : 0);
    const auto timestampUs = static_cast<uint32_t>(queues_.runtime().clock().monotonicNs() / 1000);
    Bytes datagram =
        PacketHeader::make(PacketChannel::control, flags, sessionEpoch,
                           static_cast<uint16_t>(std::min<size_t>(bodyLength, UINT16_MAX)), *sequence, timestampUs)
            .serialize();
    datagram.reserve(PacketHeader::byteSize + bodyLength);
    if (encrypted) {
        if (!facts.crypto->sealAppending(payload, PacketChannel::control, *sequence, sessionEpoch, true, datagram)) {
            return;
        }
    } else {
        datagram.insert(datagram.end(), payload.begin(), payload.end());
    }
    udp->rawSend(datagram);
}

bool ControlChannel::handleIncomingSingleUDPControl(ByteView datagram,
                                                    const std::function<void()>& onAuthenticatedMigration) {
    const auto* udp = singleUDP();
    auto header = PacketHeader::deserialize(datagram);
    if (!udp || !header || header->channel != PacketChannel::control) return false;
    if (datagram.size() != PacketHeader::byteSize + header->payloadLength) return false;
    const ByteView body = datagram.subspan(PacketHeader::byteSize);
    if (!header->flags.contains(PacketFlags::encrypted)) {
        const bool authenticated = isAuthenticated();
        // Plain: acknowledgements of the welcome and rejection, and before
        // the key exists a small plain message (the hello).
        const bool isAck = RUDPFramer::parseAck(body).has_value();
        const auto chunk = RUDPFramer::parseDataChunk(body);
        if (!isAck && !(chunk && !authenticated && chunk->chunkCount <= maxPlainPreAuthChunks)) return false;
        udp->rudp->ingest(body, false);
        return true;
    }
    const auto crypto = readFacts().crypto;
    if (!crypto) return false;
    auto opened = DatagramCodec(*crypto, DatagramCodec::Side::host).open(datagram);
    if (!opened) return false;
    if (!links_.acceptFresh(opened->header)) return false;
    if (onAuthenticatedMigration) onAuthenticatedMigration();
    udp->rudp->ingest(opened->payload, true);
    return true;
}

void ControlChannel::handleSingleUDPControlMessage(ByteView message, bool wasEncrypted) {
    auto decoded = ControlFraming::decodeWholeMessageLenient(message);
    // A plain message is the peer's before any key: what cannot be read, or
    // is not the hello, is dropped and logged as a refusal (held back in a
    // flood). Sealed ones opened with the key, so they are the client's.
    if (!decoded) {
        if (!wasEncrypted) lifecycle_.logRefusal(std::string(decodeErrorPrefix) + decoded.error().description());
        return;
    }
    if (!*decoded) {
        if (!wasEncrypted) lifecycle_.logRefusal(std::string(unreadableMessageReason));
        return;
    }
    // Before the key exists only a hello may arrive plain; everything else
    // must have come sealed.
    if (!wasEncrypted && !(*decoded)->get<ControlMessage::Hello>()) {
        lifecycle_.logRefusal("a plain control message other than the hello");
        return;
    }
    links_.dispatch(**decoded);
}

void ControlChannel::sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch) {
    const auto* udp = singleUDP();
    if (!udp || !udp->rawSend) return;
    auto datagram = sealReplyDatagram(channel, payload, timestampUs, epoch);
    if (!datagram) return;
    queues_.queues().media->async([weak = lifecycle_.weakSession(), this, datagram = std::move(*datagram)] {
        auto session = weak.lock();
        if (!session || isClosed()) return;
        singleUDP()->rawSend(datagram);
    });
}

}  // namespace orvane
