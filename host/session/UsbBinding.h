#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/wire/InputEvent.h"
#include "core/wire/PacketHeader.h"
#include "core/wire/USBStreamFraming.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/SessionServices.h"
#include "host/session/TransportRole.h"

namespace orvane {

// Binds a USB session to its promoted channel: starts the session with the
// promoting control frame, attaches as the channel's consumer without losing
// or reordering what arrived meanwhile, and handles every later frame:
// control frames (bare JSON, never sealed), media datagrams (sealed packets
// carrying input and pings) and keepalives.
//
// Control work runs on the control queue, media work on the media queue; the
// keepalive's activity stamp on the channel's read queue. Media datagrams are
// taken only while the session is live, and only sealed, opened and fresh.
// It reaches its session through its roles, the engines and services, and
// the control channel and ingress through its Links.
class UsbBinding {
  public:
    static constexpr std::string_view invalidInitialFrameReason = "Invalid initial USB control frame";
    static constexpr std::string_view controlDecodeErrorPrefix = "USB control decode error: ";

    struct Parts {
        LifecycleRole& lifecycle;         // its state record: the flags, the key, the activity stamp
        QueuesRole& queues;               // control frames, media datagrams and the seat view's input
        TransportRole& transport;         // the promoted channel and reply sealing
        SessionEngines& engines;          // the input injector, and the stream told of the user's interaction
        const SessionServices& services;  // the isolated seat
    };
    // What the binding hands on; each is required.
    struct Links {
        // The control channel starts (see ControlChannel::start).
        std::function<void()> startControl;
        // A decoded control message, to the dispatcher; on the control queue.
        std::function<void(const ControlMessage&)> dispatch;
        // The replay check of an opened media datagram (the ingress's window).
        std::function<bool(const PacketHeader&)> acceptFresh;
    };

    UsbBinding(Parts parts, Links links);

    // On the server's thread, once: start(), the promoting frame, attachment.
    void startUSB(Bytes initialControlPayload);

    // The channel's frame callback; never under the channel's lock.
    void handleUSBFrame(USBFrameType type, const Bytes& payload);

    // A reply (a pong) as a mediaDatagram frame, on the calling queue.
    void sendUSBReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch);

    // A key press, a button press or a quick action counts as the user
    // working; it ends the rotation anchor. Takes the state lock itself.
    void noteUserInteraction(const InputEvent& event);
    // To the isolated seat's guest (or its view) while streaming the seat;
    // to the session's injector otherwise.
    void deliverInputEvent(const InputEvent& event);

  private:
    void handleUSBControlPayload(const Bytes& payload);
    void handleUSBMediaDatagram(const Bytes& datagram);

    // The promoted channel; null when the session is not a USB one.
    const std::shared_ptr<USBChannelInterface>& usbChannel() const;

    const Parts parts_;
    const Links links_;
};

}  // namespace orvane
