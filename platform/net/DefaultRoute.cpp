#include "platform/net/DefaultRoute.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstdint>
#include <limits>

#include "platform/net/NetlinkDump.h"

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
    rtmsg request{};
    request.rtm_family = AF_INET;
    DefaultRouteChoice best;
    routingNetlinkDump(RTM_GETROUTE, request, [&](const nlmsghdr* message) {
        if (message->nlmsg_type == RTM_NEWROUTE) consider(message, best);
    });
    if (best.interfaceIndex == 0) return std::nullopt;
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(best.interfaceIndex, name) == nullptr) return std::nullopt;
    return std::string(name);
}

}  // namespace orvane
