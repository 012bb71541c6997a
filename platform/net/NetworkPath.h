#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

enum class InterfaceType { wiredEthernet, wifi, loopback, other };

std::string_view toString(InterfaceType type);

// A network interface of the machine, as a path names it.
struct NetworkInterface {
    std::string name{};  // "eth0", "wlan0"
    uint32_t index = 0;
    InterfaceType type = InterfaceType::other;
    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

enum class PathStatus { satisfied, unsatisfied };

// What the machine can reach the network through right now: the interfaces
// that are up and running (loopback left out), in index order. Satisfied when
// there is at least one.
struct NetworkPath {
    PathStatus status = PathStatus::unsatisfied;
    std::vector<NetworkInterface> availableInterfaces{};
    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;

    static NetworkPath from(std::vector<NetworkInterface> available);
};

}  // namespace orvane
