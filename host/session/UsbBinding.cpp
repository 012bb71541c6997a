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

UsbBinding::UsbBinding(Parts parts, Links links) : parts_(parts), links_(std::move(links)) {}

const std::shared_ptr<USBChannelInterface>& UsbBinding::usbChannel() const {
    static const std::shared_ptr<USBChannelInterface> none;
    const auto* usb = std::get_if<UsbTransport>(&parts_.transport.transport());
    return usb ? usb->channel : none;
}

void UsbBinding::startUSB(Bytes initialControlPayload) {
    links_.startControl();
    const auto weak = parts_.lifecycle.weakSession();
    // Queued before attachment, so it precedes every replayed control frame.
    parts_.queues.queues().control->async([this, weak, payload = std::move(initialControlPayload)] {
        auto session = weak.lock();
        if (!session) return;
        auto decoded = USBControlFraming::decodeControlPayloadLenient(payload);
        if (!decoded || !*decoded) {
            parts_.lifecycle.logRefusal(invalidInitialFrameReason);
            return parts_.lifecycle.close(std::string(invalidInitialFrameReason));
        }
        links_.dispatch(**decoded);
    });
    const auto& channel = usbChannel();
    if (!channel) return;
    channel->attachSessionConsumer(
        [this, weak](USBFrameType type, const Bytes& payload) {
            if (auto session = weak.lock()) handleUSBFrame(type, payload);
        },
        [this, weak](const std::string& reason) {
            if (auto session = weak.lock()) parts_.lifecycle.close(reason);
        });
}

void UsbBinding::handleUSBFrame(USBFrameType type, const Bytes& payload) {
    switch (type) {
        case USBFrameType::control:
            parts_.queues.queues().control->async([this, weak = parts_.lifecycle.weakSession(), payload] {
                if (auto session = weak.lock()) handleUSBControlPayload(payload);
            });
            return;
        case USBFrameType::mediaDatagram:
            parts_.queues.queues().media->async([this, weak = parts_.lifecycle.weakSession(), payload] {
                if (auto session = weak.lock()) handleUSBMediaDatagram(payload);
            });
            return;
        case USBFrameType::keepalive: {
            const MonotonicTime now = parts_.queues.runtime().clock().monotonicNow();
            parts_.lifecycle.lendState([now](SessionState& state) { state.lastClientActivityTime = now; });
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
        if (!parts_.lifecycle.withState([](const SessionState& state) { return state.isAuthenticated; })) {
            parts_.lifecycle.logRefusal(reason);
        }
        return parts_.lifecycle.close(std::move(reason));
    }
    if (!*decoded) return;
    links_.dispatch(**decoded);
}

void UsbBinding::handleUSBMediaDatagram(const Bytes& datagram) {
    auto crypto = parts_.lifecycle.withState([](const SessionState& state) { return state.liveCrypto(); });
    if (!crypto) return;
    // Checks the header, the exact length and the sealed flag, then opens.
    auto opened = DatagramCodec(*crypto, DatagramCodec::Side::host).open(datagram);
    if (!opened) return;
    const PacketHeader& header = opened->header;
    if (!links_.acceptFresh(header)) return;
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
    const auto& usb = usbChannel();
    if (!usb) return;
    auto datagram = parts_.transport.sealReply(channel, payload, timestampUs, epoch);
    if (!datagram) return;
    usb->sendRaw(USBStreamFraming::encode(USBFrameType::mediaDatagram, *datagram));
}

void UsbBinding::noteUserInteraction(const InputEvent& event) {
    if (!isUserInteraction(event)) return;
    parts_.engines.stream->noteUserInteraction(parts_.queues.runtime().clock().uptimeSeconds(), false);
}

void UsbBinding::deliverInputEvent(const InputEvent& event) {
    const auto mode = parts_.engines.stream->activeCaptureMode();
    const auto& seat = parts_.services.isolatedSeatManager;
    if (mode == CaptureMode::isolatedSeat && seat) {
        if (seat->sendInputEventToGuest(event.serialize())) return;
        parts_.queues.queues().main->async([manager = std::weak_ptr<IsolatedSeatManagerInterface>(seat), event] {
            if (auto live = manager.lock()) live->injectIntoSeatView(event);
        });
        return;
    }
    noteUserInteraction(event);
    parts_.engines.inputInjector->inject(event);
}

}  // namespace orvane
