#pragma once

#include <cstdint>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/wire/InputEvent.h"
#include "core/wire/PacketHeader.h"
#include "core/wire/USBStreamFraming.h"
#include "host/session/UsbBindingPort.h"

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
// It reaches its session only through its port.
class UsbBinding {
  public:
    static constexpr std::string_view invalidInitialFrameReason = "Invalid initial USB control frame";
    static constexpr std::string_view controlDecodeErrorPrefix = "USB control decode error: ";

    explicit UsbBinding(UsbBindingPort& port);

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

    UsbBindingPort& port_;
};

}  // namespace orvane
