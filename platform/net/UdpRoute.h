#pragma once

#include "platform/net/InterfaceList.h"
#include "platform/net/NetEndpoint.h"
#include "platform/net/UdpPathInspector.h"

namespace orvane {

// The path the kernel would give a datagram to `remote` (IPv4 in plain or
// mapped form, IPv6 with an optional zone) in the calling thread's network
// namespace: the source address it picks and, among `interfaces`, the one
// interface that holds it. Asks the routing table through a connected,
// unbound, never-used UDP socket; nothing leaves the machine. Empty when
// there is no route.
UdpPathView udpPathToward(const NetEndpoint& remote, const InterfaceList& interfaces);

}  // namespace orvane
