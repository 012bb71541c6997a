// Audio and cursor: one sealed datagram each, sent at once on the media queue.

#include "core/wire/USBStreamFraming.h"
#include "host/session/StreamSender.h"

namespace orvane {

namespace {

// Audio goes twice on a lossy WAN path from this loss fraction on.
constexpr double audioDuplicateLossRate = 0.005;
constexpr auto audioDuplicateDelay = std::chrono::milliseconds(3);

// What a datagram on the audio or cursor channel needs from the state.
struct MediaRoute {
    uint32_t sequence = 0;
    bool local = false;
    std::shared_ptr<UdpFlow> target;
    PairingCrypto crypto;
};

}  // namespace

std::optional<Bytes> StreamSender::sealMediaDatagram(ByteView plaintext, PacketChannel channel, uint32_t sequence,
                                                     const PairingCrypto& crypto) const {
    // A payload the 16-bit length cannot state is dropped, not sent with a
    // header that misstates it.
    if (plaintext.size() + PairingCrypto::tagSize > maxPayloadBytes) return std::nullopt;
    const auto timestampUs = static_cast<uint32_t>(core_.runtime.clock().monotonicNs() / 1000);
    const PacketHeader header =
        PacketHeader::make(channel, PacketFlags{PacketFlags::encrypted}, SessionCore::sessionEpoch,
                           static_cast<uint16_t>(plaintext.size() + PairingCrypto::tagSize), sequence, timestampUs);
    Bytes datagram;
    datagram.reserve(PacketHeader::byteSize + plaintext.size() + PairingCrypto::tagSize);
    datagram.resize(PacketHeader::byteSize);
    header.store(datagram.data());
    if (!crypto.sealAppending(plaintext, channel, sequence, SessionCore::sessionEpoch, true, datagram)) {
        return std::nullopt;
    }
    return datagram;
}

void StreamSender::sendOnMediaQueue(Bytes datagram, std::shared_ptr<UdpFlow> target, MacLanVideoPacer::RawSend send) {
    core_.queues.media->async(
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
    bool exhausted = false;
    auto route = core_.withState([&](SessionState& s) -> std::optional<MediaRoute> {
        if (!s.isStreaming || s.isClosed || !s.sessionCrypto) return std::nullopt;
        const auto sequence = s.streaming.audioSeq.next();
        if (!sequence) {
            exhausted = true;
            return std::nullopt;
        }
        return MediaRoute{*sequence, isLocalHighBandwidth(s.activePath), udpTarget(s), *s.sessionCrypto};
    });
    if (exhausted) closeForExhaustedSequences();
    if (!route) return false;
    const auto usb = usbChannel();
    auto send = rawSend();
    if (!usb && !route->target && !send) return false;
    auto datagram = sealMediaDatagram(plaintext, PacketChannel::audio, route->sequence, route->crypto);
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
        const double loss = core_.withState([](const SessionState& s) { return s.streaming.lastClientLossRate; });
        if (loss < audioDuplicateLossRate) return;
    }
    if (packet.header.codecRaw == 0) return;
    core_.queues.media->asyncAfter(audioDuplicateDelay, [weak = weakSelf(), plaintext] {
        if (auto self = hold(weak)) (void)self->sendAudioDatagram(plaintext);
    });
}

void StreamSender::sendCursorPacket(const CursorPacket& packet) {
    bool exhausted = false;
    auto route = core_.withState([&](SessionState& s) -> std::optional<MediaRoute> {
        if (!s.isStreaming || s.isClosed || !s.sessionCrypto) return std::nullopt;
        const auto sequence = s.streaming.cursorSeq.next();
        if (!sequence) {
            exhausted = true;
            return std::nullopt;
        }
        return MediaRoute{*sequence, false, udpTarget(s), *s.sessionCrypto};
    });
    if (exhausted) closeForExhaustedSequences();
    if (!route) return;
    const auto usb = usbChannel();
    auto send = rawSend();
    if (!usb && !route->target && !send) return;
    auto datagram = sealMediaDatagram(packet.serialize(), PacketChannel::cursor, route->sequence, route->crypto);
    if (!datagram) return;
    if (usb) return usb->sendRaw(USBStreamFraming::encode(USBFrameType::mediaDatagram, *datagram));
    if (packet.pngData && !packet.pngData->empty()) {
        return sendOnMediaQueue(std::move(*datagram), std::move(route->target), std::move(send));
    }
    // Positions are coalesced: only the newest waiting one goes out.
    const bool scheduleDrain = core_.withState([&](SessionState& s) {
        s.streaming.pendingPositionOnlyCursorDatagram =
            PendingCursorDatagram{std::move(*datagram), std::move(route->target), std::move(send)};
        return !std::exchange(s.streaming.cursorDrainScheduledOnMediaQueue, true);
    });
    if (!scheduleDrain) return;
    core_.queues.media->async([weak = weakSelf()] {
        if (auto self = hold(weak)) self->drainPendingCursorDatagram();
    });
}

void StreamSender::drainPendingCursorDatagram() {
    auto pending = core_.withState([](SessionState& s) -> std::optional<PendingCursorDatagram> {
        s.streaming.cursorDrainScheduledOnMediaQueue = false;
        auto taken = std::exchange(s.streaming.pendingPositionOnlyCursorDatagram, std::nullopt);
        if (!s.isStreaming || s.isClosed) return std::nullopt;
        return taken;
    });
    if (!pending) return;
    if (pending->rawSend) {
        (void)pending->rawSend(pending->datagram);
    } else if (pending->target) {
        (void)pending->target->send(pending->datagram);
    }
}

}  // namespace orvane
