#include "host/session/SystemUdpPathInspector.h"

#include "core/endpoints/NetworkInterfaceInspector.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/net/PinnedUdpConnection.h"
#include "platform/net/UdpRoute.h"

namespace orvane {

UdpPathView SystemUdpPathInspector::currentPath(const NetEndpoint& remote) {
    return udpPathToward(remote, InterfaceList::current());
}

std::optional<std::string> SystemUdpPathInspector::primaryPhysicalIPv4InterfaceName() {
    return IPv4PunchUDPSocket::primaryPhysicalIPv4InterfaceName();
}

std::optional<std::string> SystemUdpPathInspector::interfaceNameForLocalIPv6(std::string_view localIPv6) {
    return NetworkInterfaceInspector::interfaceName(localIPv6, InterfaceList::current());
}

std::expected<std::shared_ptr<UdpFlow>, NetError> SystemUdpPathInspector::makePinnedConnection(
    const PinnedUdpOptions& options) {
    auto made = PinnedUdpConnection::make(io_, options);
    if (!made) return std::unexpected(made.error());
    return std::shared_ptr<UdpFlow>(std::move(*made));
}

}  // namespace orvane
