#include "host/session/UsbBinding.h"

#include "core/control/USBControlFraming.h"
#include "core/transport/DatagramCodec.h"
#include "host/session/SessionCore.h"

namespace orvane {

namespace {

bool isUserInteraction(const InputEvent& event) {
    if (std::holds_alternative<InputEvent::QuickAction>(event.value)) return true;
    if (const auto* key = std::get_if<InputEvent::KeyEvent>(&event.value)) return key->down;
    if (const auto* button = std::get_if<InputEvent::MouseButton>(&event.value)) return button->down;
    return false;
}

}  // namespace

UsbBinding::UsbBinding(SessionCore& core) : core_(core) {}

void UsbBinding::startUSB(Bytes initialControlPayload) {
    core_.control.start();
    const std::weak_ptr<SessionCore> weak = core_.weak_from_this();
    // Queued before attachment, so it precedes every replayed control frame.
    core_.queues.control->async([weak, payload = std::move(initialControlPayload)] {
        auto core = weak.lock();
        if (!core) return;
        auto decoded = USBControlFraming::decodeControlPayloadLenient(payload);
        if (!decoded || !*decoded) {
            core->logRefusal(invalidInitialFrameReason);
            return core->close(std::string(invalidInitialFrameReason),
                               VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
        }
        core->handleControlMessage(**decoded);
    });
    const auto* usb = core_.usbTransport();
    if (!usb) return;
    usb->channel->attachSessionConsumer(
        [weak](USBFrameType type, const Bytes& payload) {
            if (auto core = weak.lock()) core->usb.handleUSBFrame(type, payload);
        },
        [weak](const std::string& reason) {
            if (auto core = weak.lock()) core->close(reason, VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
        });
}

void UsbBinding::handleUSBFrame(USBFrameType type, const Bytes& payload) {
    const std::weak_ptr<SessionCore> weak = core_.weak_from_this();
    switch (type) {
        case USBFrameType::control:
            core_.queues.control->async([weak, payload] {
                if (auto core = weak.lock()) core->usb.handleUSBControlPayload(payload);
            });
            return;
        case USBFrameType::mediaDatagram:
            core_.queues.media->async([weak, payload] {
                if (auto core = weak.lock()) core->usb.handleUSBMediaDatagram(payload);
            });
            return;
        case USBFrameType::keepalive: {
            const MonotonicTime now = core_.runtime.clock().monotonicNow();
            core_.withState([now](SessionState& state) { state.lastClientActivityTime = now; });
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
        if (!core_.withState([](const SessionState& state) { return state.isAuthenticated; })) {
            core_.logRefusal(reason);
        }
        return core_.close(std::move(reason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    }
    if (!*decoded) return;
    core_.handleControlMessage(**decoded);
}

void UsbBinding::handleUSBMediaDatagram(const Bytes& datagram) {
    auto crypto = core_.withState([](const SessionState& state) -> std::optional<PairingCrypto> {
        if (!state.isLive()) return std::nullopt;
        return state.sessionCrypto;
    });
    if (!crypto) return;
    // Checks the header, the exact length and the sealed flag, then opens.
    auto opened = DatagramCodec(*crypto, DatagramCodec::Side::host).open(datagram);
    if (!opened) return;
    const PacketHeader& header = opened->header;
    if (!core_.ingress.acceptFresh(header)) return;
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
    const auto* usb = core_.usbTransport();
    if (!usb) return;
    auto datagram = core_.control.sealReplyDatagram(channel, payload, timestampUs, epoch);
    if (!datagram) return;
    usb->channel->sendRaw(USBStreamFraming::encode(USBFrameType::mediaDatagram, *datagram));
}

void UsbBinding::noteUserInteraction(const InputEvent& event) {
    if (!isUserInteraction(event)) return;
    const double uptime = core_.runtime.clock().uptimeSeconds();
    core_.withState([uptime](SessionState& state) {
        auto& streaming = state.streaming;
        streaming.lastUserInteractionUptime = uptime;
        streaming.pendingRotationAnchorWindow.reset();
        streaming.pendingRotationMirrorSnapshot.reset();
    });
}

void UsbBinding::deliverInputEvent(const InputEvent& event) {
    const auto mode = core_.withState([](const SessionState& state) { return state.streaming.activeConfig.mode; });
    const auto& seat = core_.services.isolatedSeatManager;
    if (mode == CaptureMode::isolatedSeat && seat) {
        if (seat->sendInputEventToGuest(event.serialize())) return;
        core_.runtime.mainQueue()->async([manager = std::weak_ptr<IsolatedSeatManagerInterface>(seat), event] {
            if (auto live = manager.lock()) live->injectIntoSeatView(event);
        });
        return;
    }
    noteUserInteraction(event);
    core_.engines.inputInjector->inject(event);
}

}  // namespace orvane
