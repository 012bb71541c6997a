#include "host/session/UsbBinding.h"

#include "core/control/USBControlFraming.h"
#include "core/transport/DatagramCodec.h"

namespace orvane {

namespace {

bool isUserInteraction(const InputEvent& event) {
    if (std::holds_alternative<InputEvent::QuickAction>(event.value)) return true;
    if (const auto* key = std::get_if<InputEvent::KeyEvent>(&event.value)) return key->down;
    if (const auto* button = std::get_if<InputEvent::MouseButton>(&event.value)) return button->down;
    return false;
}

}  // namespace

UsbBinding::UsbBinding(UsbBindingPort& port) : port_(port) {}

void UsbBinding::startUSB(Bytes initialControlPayload) {
    port_.startControl();
    const auto weak = port_.weakSession();
    // Queued before attachment, so it precedes every replayed control frame.
    port_.controlQueue()->async([this, weak, payload = std::move(initialControlPayload)] {
        auto session = weak.lock();
        if (!session) return;
        auto decoded = USBControlFraming::decodeControlPayloadLenient(payload);
        if (!decoded || !*decoded) {
            port_.logRefusal(invalidInitialFrameReason);
            return port_.close(std::string(invalidInitialFrameReason));
        }
        port_.handleControlMessage(**decoded);
    });
    const auto& channel = port_.usbChannel();
    if (!channel) return;
    channel->attachSessionConsumer(
        [this, weak](USBFrameType type, const Bytes& payload) {
            if (auto session = weak.lock()) handleUSBFrame(type, payload);
        },
        [this, weak](const std::string& reason) {
            if (auto session = weak.lock()) port_.close(reason);
        });
}

void UsbBinding::handleUSBFrame(USBFrameType type, const Bytes& payload) {
    switch (type) {
        case USBFrameType::control:
            port_.controlQueue()->async([this, weak = port_.weakSession(), payload] {
                if (auto session = weak.lock()) handleUSBControlPayload(payload);
            });
            return;
        case USBFrameType::mediaDatagram:
            port_.mediaQueue()->async([this, weak = port_.weakSession(), payload] {
                if (auto session = weak.lock()) handleUSBMediaDatagram(payload);
            });
            return;
        case USBFrameType::keepalive: {
            const MonotonicTime now = port_.clock().monotonicNow();
            port_.lendState([now](SessionState& state) { state.lastClientActivityTime = now; });
            return;
        }
        case USBFrameType::beacon:
        case USBFrameType::videoFrame: return;
    }
}

void UsbBinding::handleUSBControlPayload(const Bytes& payload) {
    auto decoded = USBControlFraming::decodeControlPayloadLenient(payload);
    if (!decoded) {
        std::string reason = std::string(controlDecodeErrorPrefix) + decoded.error().description();
        // Before the hello verified, the device is anybody's: logged as a
        // refusal, held back in a flood.
        if (!port_.withState([](const SessionState& state) { return state.isAuthenticated; })) {
            port_.logRefusal(reason);
        }
        return port_.close(std::move(reason));
    }
    if (!*decoded) return;
    port_.handleControlMessage(**decoded);
}

void UsbBinding::handleUSBMediaDatagram(const Bytes& datagram) {
    auto crypto = port_.withState([](const SessionState& state) -> std::optional<PairingCrypto> {
        if (!state.isLive()) return std::nullopt;
        return state.sessionCrypto;
    });
    if (!crypto) return;
    // Checks the header, the exact length and the sealed flag, then opens.
    auto opened = DatagramCodec(*crypto, DatagramCodec::Side::host).open(datagram);
    if (!opened) return;
    const PacketHeader& header = opened->header;
    if (!port_.acceptFresh(header)) return;
    switch (header.channel) {
        case PacketChannel::input:
            if (auto event = InputEvent::deserialize(opened->payload)) deliverInputEvent(*event);
            return;
        case PacketChannel::ping:
            return sendUSBReply(PacketChannel::pong, opened->payload, header.timestampUs, header.epoch);
        default:
            // Video over USB keeps no retransmission ring: loss requests and
            // everything else are dropped.
            return;
    }
}

void UsbBinding::sendUSBReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch) {
    const auto& usb = port_.usbChannel();
    if (!usb) return;
    auto datagram = port_.sealReply(channel, payload, timestampUs, epoch);
    if (!datagram) return;
    usb->sendRaw(USBStreamFraming::encode(USBFrameType::mediaDatagram, *datagram));
}

void UsbBinding::noteUserInteraction(const InputEvent& event) {
    if (!isUserInteraction(event)) return;
    port_.stream().noteUserInteraction(port_.clock().uptimeSeconds(), false);
}

void UsbBinding::deliverInputEvent(const InputEvent& event) {
    const auto mode = port_.stream().activeCaptureMode();
    const auto& seat = port_.isolatedSeat();
    if (mode == CaptureMode::isolatedSeat && seat) {
        if (seat->sendInputEventToGuest(event.serialize())) return;
        port_.mainQueue()->async([manager = std::weak_ptr<IsolatedSeatManagerInterface>(seat), event] {
            if (auto live = manager.lock()) live->injectIntoSeatView(event);
        });
        return;
    }
    noteUserInteraction(event);
    port_.inputInjector().inject(event);
}

}  // namespace orvane
