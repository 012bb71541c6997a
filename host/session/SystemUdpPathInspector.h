#pragma once

#include "platform/net/NetIo.h"
#include "platform/net/UdpPathInspector.h"

namespace orvane {

// The machine's own answers: the routing table and interface list of the
// calling thread's network namespace, the punch socket's choice of primary
// physical interface, the interface inspector's IPv6 lookup, and pinned
// connections on real sockets of `io`, which must outlive what it makes.
class SystemUdpPathInspector final : public UdpPathInspector {
  public:
    explicit SystemUdpPathInspector(NetIo& io) : io_(io) {}

    UdpPathView currentPath(const NetEndpoint& remote) override;
    std::optional<std::string> primaryPhysicalIPv4InterfaceName() override;
    std::optional<std::string> interfaceNameForLocalIPv6(std::string_view localIPv6) override;
    std::expected<std::shared_ptr<UdpFlow>, NetError> makePinnedConnection(const PinnedUdpOptions& options) override;

  private:
    NetIo& io_;
};

}  // namespace orvane
