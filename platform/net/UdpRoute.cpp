#include "platform/net/UdpRoute.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include "platform/net/UdpPeerAddress.h"
#include "platform/net/UdpSocket.h"

namespace orvane {

namespace {

std::optional<NetEndpoint> sourceToward(const UdpSocket::Destination& destination) {
    const int family = destination.v4 ? AF_INET : AF_INET6;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return std::nullopt;
    const sockaddr* to = family == AF_INET ? reinterpret_cast<const sockaddr*>(&*destination.v4)
                                           : reinterpret_cast<const sockaddr*>(&destination.v6);
    const socklen_t toLength = family == AF_INET ? sizeof *destination.v4 : sizeof destination.v6;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    const bool routed =
        ::connect(fd, to, toLength) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    ::close(fd);
    if (!routed) return std::nullopt;
    if (local.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(local);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return NetEndpoint{text, ntohs(v4.sin_port)};
    }
    return UdpPeerAddress::fromSockaddr(reinterpret_cast<const sockaddr_in6&>(local)).toEndpoint();
}

}  // namespace

UdpPathView udpPathToward(const NetEndpoint& remote, const InterfaceList& interfaces) {
    const auto destination = UdpSocket::resolve(remote);
    if (!destination) return {};
    UdpPathView path{.localEndpoint = sourceToward(*destination)};
    if (!path.localEndpoint) return path;
    const auto name = interfaces.interfaceNameFor(path.localEndpoint->address);
    if (!name) return path;
    for (const auto& entry : interfaces.addresses()) {
        if (entry.interfaceName != *name) continue;
        const uint32_t index = entry.interfaceIndex != 0 ? entry.interfaceIndex : ::if_nametoindex(name->c_str());
        path.availableInterfaces.push_back(
            {.name = *name, .index = index, .type = entry.isLoopback ? InterfaceType::loopback : InterfaceType::other});
        break;
    }
    return path;
}

}  // namespace orvane
