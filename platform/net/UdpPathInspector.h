#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/NetEndpoint.h"
#include "platform/net/NetError.h"
#include "platform/net/NetworkPath.h"
#include "platform/net/UdpFlow.h"

namespace orvane {

// The path the system would take toward one peer right now.
struct UdpPathView {
    // The local address (and port, 0 when none is bound) that datagrams to
    // the peer leave from; IPv4 as plain text, IPv6 possibly with a zone.
    // Nothing when there is no route.
    std::optional<NetEndpoint> localEndpoint{};
    // The interfaces the path may leave through.
    std::vector<NetworkInterface> availableInterfaces{};
    friend bool operator==(const UdpPathView&, const UdpPathView&) = default;
};

// A UDP connection that carries datagrams to one peer through one chosen
// interface, whatever the routing table prefers.
struct PinnedUdpOptions {
    NetEndpoint remote{};
    NetworkInterface requiredInterface{};
    // When given, the connection sends from this address and port, bound
    // with address reuse so that it may share the port of a listener.
    std::optional<NetEndpoint> localEndpoint{};
    friend bool operator==(const PinnedUdpOptions&, const PinnedUdpOptions&) = default;
};

// What the host's UDP reply path asks of the machine: where a path toward a
// peer leaves, which interface is the primary physical one, which interface
// holds a local IPv6 address, and a connection pinned to an interface. The
// system's answers change with the network, so callers ask each time; tests
// give a scripted inspector. Every member may be called from any thread.
class UdpPathInspector {
  public:
    virtual ~UdpPathInspector() = default;

    virtual UdpPathView currentPath(const NetEndpoint& remote) = 0;
    // The primary wired or Wi-Fi interface with IPv4 (loopback, tunnels,
    // bridges and virtual Ethernet pairs are not physical), or nothing.
    virtual std::optional<std::string> primaryPhysicalIPv4InterfaceName() = 0;
    // The interface holding `localIPv6` (a zone is ignored), tunnels and
    // loopback left out, or nothing.
    virtual std::optional<std::string> interfaceNameForLocalIPv6(std::string_view localIPv6) = 0;
    // A connection not yet started; the error when the system refused any
    // step of setting it up (the address, the interface, the bind).
    virtual std::expected<std::shared_ptr<UdpFlow>, NetError> makePinnedConnection(const PinnedUdpOptions& options) = 0;
};

}  // namespace orvane
