#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <span>

namespace orvane {

// One routing-netlink dump request (RTM_GETROUTE, RTM_GETADDR...) with the
// given request body, in the calling thread's network namespace: `onMessage`
// sees every message of the answer until the kernel says it is done. Returns
// false when netlink cannot be opened or the request cannot be sent. Waits at
// most a second for the kernel.
bool routingNetlinkDump(uint16_t messageType, std::span<const uint8_t> body,
                        const std::function<void(const nlmsghdr*)>& onMessage);

template <class Body>
bool routingNetlinkDump(uint16_t messageType, const Body& body, const std::function<void(const nlmsghdr*)>& onMessage) {
    return routingNetlinkDump(messageType, std::span(reinterpret_cast<const uint8_t*>(&body), sizeof body), onMessage);
}

}  // namespace orvane
