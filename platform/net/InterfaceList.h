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
    // IPv6 address state in the bit values address selection tests:
    // tentative 0x2, duplicate (DAD failed) 0x4, deprecated 0x10,
    // temporary (privacy) 0x80, stable-privacy ("secured") 0x400. Read from
    // the kernel's IFA_FLAGS; 0 for IPv4 and when they cannot be read.
    uint32_t ipv6Flags = 0;
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// The machine's interface addresses at one moment (getifaddrs), in the
// system's order. A value: tests build one from literal entries.
class InterfaceList {
  public:
    InterfaceList() = default;
    explicit InterfaceList(std::vector<InterfaceAddress> addresses) : addresses_(std::move(addresses)) {}

    static constexpr uint32_t ipv6Tentative = 0x2;
    static constexpr uint32_t ipv6Duplicated = 0x4;
    static constexpr uint32_t ipv6Deprecated = 0x10;
    static constexpr uint32_t ipv6Temporary = 0x80;
    static constexpr uint32_t ipv6Secured = 0x400;

    // A fresh read of the system's list (of the calling thread's network
    // namespace); empty when it cannot be read.
    static InterfaceList current();

    const std::vector<InterfaceAddress>& addresses() const { return addresses_; }

    // The interface that holds `address` (an IPv4-mapped IPv6 text counts as
    // its IPv4 address; a zone is ignored).
    std::optional<std::string> interfaceNameFor(std::string_view address) const;

  private:
    std::vector<InterfaceAddress> addresses_;
};

}  // namespace orvane
