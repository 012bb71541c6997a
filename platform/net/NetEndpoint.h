#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// A peer or local address as text and a port. Listeners bind the dual-stack
// "::", so an IPv4 peer reads as its mapped form ("::ffff:192.168.1.20");
// link-local IPv6 addresses carry their zone ("fe80::1%eth0").
struct NetEndpoint {
    std::string address{};
    uint16_t port = 0;
    friend bool operator==(const NetEndpoint&, const NetEndpoint&) = default;
};

}  // namespace orvane
