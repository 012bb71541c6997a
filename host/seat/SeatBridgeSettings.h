#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/store/UserDefaults.h"

namespace orvane {

// Where the seat bridge lives: the host's address on the guests' network,
// which the bridge listener binds and the guest agent's launch file names,
// and the port of both its transports.
struct SeatBridgeSettings {
    static constexpr std::string_view gatewayIPKey = "OrvaneHost.seat.gatewayIP";
    static constexpr std::string_view bridgePortKey = "OrvaneHost.seat.bridgePort";
    static constexpr std::string_view defaultGatewayIP = "192.168.64.1";
    static constexpr uint16_t defaultBridgePort = 9475;

    std::string gatewayIP{defaultGatewayIP};  // numeric IPv4
    uint16_t bridgePort = defaultBridgePort;
    friend bool operator==(const SeatBridgeSettings&, const SeatBridgeSettings&) = default;

    // A missing value, an address that is not a numeric IPv4 address or a
    // port outside 1 to 65535 leaves the default.
    static SeatBridgeSettings fromUserDefaults(const UserDefaults& defaults);
};

}  // namespace orvane
