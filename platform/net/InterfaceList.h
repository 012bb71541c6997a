#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One address of one interface, as the system lists it.
struct InterfaceAddress {
    std::string interfaceName{};  // "eth0"
    uint32_t interfaceIndex = 0;
    int family = AF_INET;   // AF_INET or AF_INET6
    std::string address{};  // "192.168.1.20", "fe80::1" (no zone)
    uint8_t prefixLength = 0;
    bool isUp = false;
    bool isRunning = false;
    bool isLoopback = false;
    bool isPointToPoint = false;
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// The machine's interface addresses at one moment (getifaddrs), in the
// system's order. A value: tests build one from literal entries.
class InterfaceList {
  public:
    InterfaceList() = default;
    explicit InterfaceList(std::vector<InterfaceAddress> addresses) : addresses_(std::move(addresses)) {}

    // A fresh read of the system's list; empty when it cannot be read.
    static InterfaceList current();

    const std::vector<InterfaceAddress>& addresses() const { return addresses_; }

    // The interface that holds `address` (an IPv4-mapped IPv6 text counts as
    // its IPv4 address; a zone is ignored).
    std::optional<std::string> interfaceNameFor(std::string_view address) const;

  private:
    std::vector<InterfaceAddress> addresses_;
};

}  // namespace orvane
