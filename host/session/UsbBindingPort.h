#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "core/wire/PacketHeader.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/api/USBChannelInterface.h"
#include "host/session/SessionStateLender.h"
#include "host/stream/StreamController.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// What the USB binding reaches of its session: its state record (the flags,
// the key, the capture mode, the activity and interaction stamps), the
// promoted channel, the control channel's start and reply sealing, the
// dispatcher, close and the refused peer log, the replay check, the input
// side (the injector, the isolated seat, and the stream, told of the user's
// interaction and asked what it captures), and the clock and queues its
// work runs on. The session implements it; a test fakes it.
//
// Every member may be called from any thread; none inside lendState.
class UsbBindingPort : public SessionStateLender {
  public:
    // The promoted channel; null when the session is not a USB one.
    virtual const std::shared_ptr<USBChannelInterface>& usbChannel() const = 0;
    // The control channel starts (see ControlChannel::start).
    virtual void startControl() = 0;

    // This port owning the session, held weakly by work queued for later.
    virtual std::weak_ptr<UsbBindingPort> weakSession() = 0;
    // Where control frames, media datagrams and the seat view's input run.
    virtual const std::shared_ptr<SerialQueue>& controlQueue() const = 0;
    virtual const std::shared_ptr<SerialQueue>& mediaQueue() const = 0;
    virtual const std::shared_ptr<SerialQueue>& mainQueue() const = 0;
    // The activity and interaction stamps' time.
    virtual const Clock& clock() const = 0;
    // One reply datagram sealed with the next reply sequence; nothing without a key.
    virtual std::optional<Bytes> sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                           uint8_t epoch) = 0;
    // A decoded control message, to the dispatcher.
    virtual void handleControlMessage(const ControlMessage& message) = 0;
    // Ends the session with `reason`, its workspace kept for the grace
    // period and its owner told.
    virtual void close(std::string reason) = 0;
    // A refusal of the peer, to the host's refused peer log.
    virtual void logRefusal(std::string_view reason) const = 0;
    // The replay check of an opened media datagram (the ingress's window).
    virtual bool acceptFresh(const PacketHeader& header) = 0;

    virtual InputInjectorInterface& inputInjector() = 0;
    virtual StreamController& stream() = 0;
    // None when the host has no isolated seat.
    virtual const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() const = 0;
};

}  // namespace orvane
