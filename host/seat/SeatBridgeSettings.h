#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/store/UserDefaults.h"
#include "platform/vm/QemuGuestMachine.h"

namespace orvane {

// Where the seat bridge lives: the host's address on the guests' network,
// which the guest agent's launch file names, and the port of both its
// transports; and how the guest machine's processor is emulated.
struct SeatBridgeSettings {
    static constexpr std::string_view gatewayIPKey = "OrvaneHost.seat.gatewayIP";
    static constexpr std::string_view bridgePortKey = "OrvaneHost.seat.bridgePort";
    static constexpr std::string_view defaultGatewayIP = "192.168.64.1";
    static constexpr uint16_t defaultBridgePort = 9475;
    // "kvm" or "tcg"; anything else lets the seat choose (a probe boot).
    static constexpr std::string_view acceleratorKey = "OrvaneHost.seat.accelerator";

    std::string gatewayIP{defaultGatewayIP};  // numeric IPv4
    uint16_t bridgePort = defaultBridgePort;
    std::optional<GuestAccelerator> accelerator{};
    friend bool operator==(const SeatBridgeSettings&, const SeatBridgeSettings&) = default;

    // A missing value, an address that is not a numeric IPv4 address or a
    // port outside 1 to 65535 leaves the default.
    static SeatBridgeSettings fromUserDefaults(const UserDefaults& defaults);
};

}  // namespace orvane
