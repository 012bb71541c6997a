#include "platform/net/NetworkPath.h"

#include <algorithm>
#include <utility>

namespace orvane {

std::string_view toString(InterfaceType type) {
    switch (type) {
        case InterfaceType::wiredEthernet: return "wiredEthernet";
        case InterfaceType::wifi: return "wifi";
        case InterfaceType::loopback: return "loopback";
        case InterfaceType::other: return "other";
    }
    return "other";
}

NetworkPath NetworkPath::from(std::vector<NetworkInterface> available) {
    std::erase_if(available, [](const NetworkInterface& i) { return i.type == InterfaceType::loopback; });
    std::ranges::sort(available, {}, &NetworkInterface::index);
    NetworkPath path;
    path.status = available.empty() ? PathStatus::unsatisfied : PathStatus::satisfied;
    path.availableInterfaces = std::move(available);
    return path;
}

}  // namespace orvane
