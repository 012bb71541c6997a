// Audio and cursor: one sealed datagram each, sent at once on the media queue.

#include "core/wire/USBStreamFraming.h"
#include "host/stream/StreamSender.h"

namespace orvane {

namespace {

// Audio goes twice on a lossy WAN path from this loss fraction on.
constexpr double audioDuplicateLossRate = 0.005;
constexpr auto audioDuplicateDelay = std::chrono::milliseconds(3);

// What a datagram on the audio or cursor channel needs of the link.
struct MediaRoute {
    uint32_t sequence = 0;
    bool local = false;
    std::shared_ptr<UdpFlow> target;
    std::shared_ptr<const PairingCrypto> crypto;
};

}  // namespace

std::optional<Bytes> StreamSender::sealMediaDatagram(ByteView plaintext, PacketChannel channel, uint32_t sequence,
                                                     const PairingCrypto& crypto) const {
    // A payload the 16-bit length cannot state is dropped, not sent with a
    // header that misstates it.
    if (plaintext.size() + PairingCrypto::tagSize > maxPayloadBytes) return std::nullopt;
    const auto timestampUs = static_cast<uint32_t>(ports_.runtime.clock().monotonicNs() / 1000);
    const PacketHeader header =
        PacketHeader::make(channel, PacketFlags{PacketFlags::encrypted}, sessionEpoch,
                           static_cast<uint16_t>(plaintext.size() + PairingCrypto::tagSize), sequence, timestampUs);
    Bytes datagram;
    datagram.reserve(PacketHeader::byteSize + plaintext.size() + PairingCrypto::tagSize);
    datagram.resize(PacketHeader::byteSize);
    header.store(datagram.data());
    if (!crypto.sealAppending(plaintext, channel, sequence, sessionEpoch, true, datagram)) {
        return std::nullopt;
    }
    return datagram;
}

void StreamSender::sendOnMediaQueue(Bytes datagram, std::shared_ptr<UdpFlow> target, MacLanVideoPacer::RawSend send) {
    ports_.mediaQueue->async(
        [weak = weakSelf(), datagram = std::move(datagram), target = std::move(target), send = std::move(send)] {
            auto self = hold(weak);
            if (!self || !self->isStreamingAndOpen()) return;
            if (send) {
                (void)send(datagram);
            } else if (target) {
                (void)target->send(datagram);
            }
        });
}

bool StreamSender::sendAudioDatagram(ByteView plaintext) {
    const auto link = this->link();
    if (!link->isSending() || !link->crypto) return false;
    bool exhausted = false;
    auto route = withState([&](State& s) -> std::optional<MediaRoute> {
        const auto sequence = s.audioSeq.next();
        if (!sequence) {
            exhausted = true;
            return std::nullopt;
        }
        return MediaRoute{*sequence, isLocalHighBandwidth(link->activePath), link->udpTarget, link->crypto};
    });
    if (exhausted) closeForExhaustedSequences();
    if (!route) return false;
    const auto& usb = ports_.usbChannel;
    auto send = ports_.rawSend;
    if (!usb && !route->target && !send) return false;
    auto datagram = sealMediaDatagram(plaintext, PacketChannel::audio, route->sequence, *route->crypto);
    if (!datagram) return false;
    if (usb) {
        usb->sendRaw(USBStreamFraming::encode(USBFrameType::mediaDatagram, *datagram));
        return true;
    }
    sendOnMediaQueue(std::move(*datagram), std::move(route->target), std::move(send));
    return route->local;
}

void StreamSender::sendAudioPacket(const AudioFramePacket& packet) {
    const Bytes plaintext = packet.serialize();
    // USB and local paths always get a second copy; other paths only while
    // the client reports loss.
    if (!sendAudioDatagram(plaintext)) {
        if (link()->lastClientLossRate < audioDuplicateLossRate) return;
    }
    if (packet.header.codecRaw == 0) return;
    ports_.mediaQueue->asyncAfter(audioDuplicateDelay, [weak = weakSelf(), plaintext] {
        if (auto self = hold(weak)) (void)self->sendAudioDatagram(plaintext);
    });
}

void StreamSender::sendCursorPacket(const CursorPacket& packet) {
    const auto link = this->link();
    if (!link->isSending() || !link->crypto) return;
    bool exhausted = false;
    auto route = withState([&](State& s) -> std::optional<MediaRoute> {
        const auto sequence = s.cursorSeq.next();
        if (!sequence) {
            exhausted = true;
            return std::nullopt;
        }
        return MediaRoute{*sequence, false, link->udpTarget, link->crypto};
    });
    if (exhausted) closeForExhaustedSequences();
    if (!route) return;
    const auto& usb = ports_.usbChannel;
    auto send = ports_.rawSend;
    if (!usb && !route->target && !send) return;
    auto datagram = sealMediaDatagram(packet.serialize(), PacketChannel::cursor, route->sequence, *route->crypto);
    if (!datagram) return;
    if (usb) return usb->sendRaw(USBStreamFraming::encode(USBFrameType::mediaDatagram, *datagram));
    if (packet.pngData && !packet.pngData->empty()) {
        return sendOnMediaQueue(std::move(*datagram), std::move(route->target), std::move(send));
    }
    // Positions are coalesced: only the newest waiting one goes out.
    const bool scheduleDrain = withState([&](State& s) {
        s.pendingPositionOnlyCursorDatagram =
            PendingCursorDatagram{std::move(*datagram), std::move(route->target), std::move(send)};
        return !std::exchange(s.cursorDrainScheduledOnMediaQueue, true);
    });
    if (!scheduleDrain) return;
    ports_.mediaQueue->async([weak = weakSelf()] {
        if (auto self = hold(weak)) self->drainPendingCursorDatagram();
    });
}

void StreamSender::drainPendingCursorDatagram() {
    auto pending = withState([](State& s) {
        s.cursorDrainScheduledOnMediaQueue = false;
        return std::exchange(s.pendingPositionOnlyCursorDatagram, std::nullopt);
    });
    if (!pending || !isStreamingAndOpen()) return;
    if (pending->rawSend) {
        (void)pending->rawSend(pending->datagram);
    } else if (pending->target) {
        (void)pending->target->send(pending->datagram);
    }
}

}  // namespace orvane
