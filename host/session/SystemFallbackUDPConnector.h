#pragma once

#include <string>

#include "host/session/SessionServices.h"
#include "platform/net/NetIo.h"

namespace orvane {

// The host program's makeFallbackUDPConnection on real sockets of `io`
// (which must outlive what it makes): a UDP socket connected to the client's
// announced address and port from an ephemeral local port, bound to the
// required interface when the request names one and left to the routing
// table otherwise, and started on the queue it is given. It only carries the
// host's datagrams out; the client's still come in on the media listener.
//
// Best effort: an address that does not parse, an interface the system
// refuses or any other failure gives nothing (and one log line), and the
// session goes on without the connection.
// With `localAddress` the connection is made from that address (the
// host's --listen-address); empty: whatever address the route picks.
FallbackUDPConnectionMaker systemFallbackUDPConnector(NetIo& io, std::string localAddress = {});

}  // namespace orvane
