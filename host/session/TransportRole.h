#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "core/wire/PacketHeader.h"
#include "host/session/SessionTransport.h"
#include "platform/net/StreamConnection.h"
#include "platform/net/UdpFlow.h"

namespace orvane {

// The session's transport and the framing its datagram and TCP paths share:
// the reply sequence that seals pongs on every path, the reply connection a
// media-listener reply goes out on, and the TCP frames of a message that
// must be sent outside sendControl (the replaced client's notice). The
// sealing counters are the control channel's, under its own lock; the reply
// connection is read under the session's state lock, never held while a
// datagram is sent. Any thread unless said otherwise, never inside lendState.
class TransportRole {
  public:
    virtual ~TransportRole() = default;

    // Exactly one, fixed at construction.
    virtual const SessionTransport& transport() const = 0;

    // One reply datagram sealed with the next reply sequence; nothing without a key.
    virtual std::optional<Bytes> sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                           uint8_t epoch) = 0;
    // A reply on the single-UDP path, sealed and sent from the media queue.
    virtual void sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch) = 0;
    // Sends a sealed reply to the session's current UDP reply connection, or
    // to `from` when it has none.
    virtual void sendReply(Bytes datagram, const std::shared_ptr<UdpFlow>& from) = 0;

    // One TCP frame for `message` as sendControl would build it (sealed once
    // sealed control is on); nothing when it cannot be built. On the control
    // queue.
    virtual std::optional<Bytes> encodeTCPControlFrame(const ControlMessage& message) = 0;
    // Sends a built frame, counting it against the send backlog. On the
    // control queue.
    virtual void sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) = 0;
};

}  // namespace orvane
