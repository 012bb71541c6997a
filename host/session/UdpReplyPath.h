#pragma once

#include <functional>
#include <memory>

#include "core/common/Bytes.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/SessionServices.h"
#include "host/session/TransportRole.h"
#include "platform/net/NetError.h"
#include "platform/net/UdpFlow.h"

namespace orvane {

// Which UDP connection carries the host's media and replies back to a
// media-listener client. It follows the client: a datagram accepted on a new
// incoming flow makes that flow (or a connection pinned for it) the reply
// connection. A client reached over a public address (direct IPv6, a
// punched or manual IPv4) gets a connection pinned to the machine's physical
// interface, so that replies do not leave through a tunnel the routing table
// prefers; a LAN, overlay or link-local client never does, nor one whose
// path already leaves through that one interface. A pin that fails falls
// back to the incoming flow; on direct IPv6 each accepted datagram retries
// a missing pin. While streaming, a new reply connection asks for a keyframe
// and a full cursor shape, which the client needs on its new path.
//
// It decides nothing about what is sent; the streaming side reads
// `udpConnection` from the session state.
//
// Threads: update() runs on the receiving thread; replies go out on the
// media queue; a replaced connection is cancelled after a pass through the
// video transmit queue and then the media queue, so that a send in progress
// finishes on it first. It keeps its facts in the session's state record
// (LifecycleRole) and hands what a pinned connection receives to ingress
// through its Links.
class UdpReplyPath {
  public:
    struct Parts {
        LifecycleRole& lifecycle;         // the connections, the pin, the path, the flags; the media port
        QueuesRole& queues;               // where pinned connections run and replies go out
        TransportRole& transport;         // the TCP control connection and its interface resolver
        SessionEngines& engines;          // the stream a move resyncs
        const SessionServices& services;  // the machine's path inspector; none: nothing is pinned
    };
    struct Links {
        // A datagram that came on a pinned connection, as if on `from` (see
        // HostSessionInterface::handleIncomingUDP); required.
        std::function<void(ByteView datagram, const std::shared_ptr<UdpFlow>& from)> handleIncomingUDP;
    };

    UdpReplyPath(Parts parts, Links links);

    // For every accepted media-listener datagram, with the flow it came on.
    void updateUDPReplyPath(const std::shared_ptr<UdpFlow>& from);
    // The listener cancelled `flow`: when it is the incoming flow (or the
    // reply connection), it is forgotten at once, so that nothing is sent to
    // a closed socket; the client's next accepted datagram sets the path
    // again. A connection pinned for it stays, as it is a socket of its own.
    void incomingFlowDropped(const std::shared_ptr<UdpFlow>& flow);
    // A started connection pinned toward `from`'s peer, or null when this
    // client gets none.
    std::shared_ptr<UdpFlow> makePinnedUDPConnection(const std::shared_ptr<UdpFlow>& from);
    void cancelReplacedUDPConnection(std::shared_ptr<UdpFlow> connection);
    // On the media queue, unless the session is closed by then; the send's
    // result is not looked at.
    void sendReplyDatagram(Bytes datagram, std::shared_ptr<UdpFlow> on);
    // A pinned connection that failed gives the reply path back to the flow
    // it was made for (or the current incoming one) and is cancelled.
    void handlePinnedConnectionState(const NetState& state, const std::shared_ptr<UdpFlow>& pinned,
                                     const std::weak_ptr<UdpFlow>& from);

  private:
    const Parts parts_;
    const Links links_;
};

}  // namespace orvane
