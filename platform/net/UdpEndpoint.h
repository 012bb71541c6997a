#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// A UDP address as text ("127.0.0.1", "::1") and a port.
struct UdpEndpoint {
    std::string address;
    uint16_t port = 0;
    friend bool operator==(const UdpEndpoint&, const UdpEndpoint&) = default;
};

}  // namespace orvane
