#include "platform/net/DefaultRoute.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvane {

namespace {

struct DefaultRouteChoice {
    uint32_t interfaceIndex = 0;
    uint32_t metric = std::numeric_limits<uint32_t>::max();
};

// Looks at one RTM_NEWROUTE message; keeps it when it is a better default.
void consider(const nlmsghdr* header, DefaultRouteChoice& best) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN ||
        route->rtm_type != RTN_UNICAST) {
        return;
    }
    uint32_t index = 0, metric = 0;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (RTA_PAYLOAD(attribute) < sizeof(uint32_t)) continue;
        if (attribute->rta_type == RTA_OIF) index = *static_cast<const uint32_t*>(RTA_DATA(attribute));
        if (attribute->rta_type == RTA_PRIORITY) metric = *static_cast<const uint32_t*>(RTA_DATA(attribute));
    }
    if (index != 0 && (best.interfaceIndex == 0 || metric < best.metric)) best = {index, metric};
}

}  // namespace

std::optional<std::string> defaultRouteIPv4InterfaceName() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return std::nullopt;
    timeval timeout{.tv_sec = 1, .tv_usec = 0};  // the kernel answers at once; never hang on it
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    struct {
        nlmsghdr header;
        rtmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    DefaultRouteChoice best;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0) {
        std::vector<uint8_t> buffer(1 << 16);
        bool done = false;
        while (!done) {
            const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (received < 0 && errno == EINTR) continue;
            if (received <= 0) break;
            int remaining = static_cast<int>(received);
            for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
                 header = NLMSG_NEXT(header, remaining)) {
                if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                if (header->nlmsg_type == RTM_NEWROUTE) consider(header, best);
            }
        }
    }
    ::close(fd);
    if (best.interfaceIndex == 0) return std::nullopt;
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(best.interfaceIndex, name) == nullptr) return std::nullopt;
    return std::string(name);
}

}  // namespace orvane
