#include "host/seat/SeatBridgeSettings.h"

#include <arpa/inet.h>

namespace orvane {

SeatBridgeSettings SeatBridgeSettings::fromUserDefaults(const UserDefaults& defaults) {
    SeatBridgeSettings settings;
    if (auto address = defaults.stringValue(gatewayIPKey)) {
        in_addr parsed{};
        if (::inet_pton(AF_INET, address->c_str(), &parsed) == 1) settings.gatewayIP = *address;
    }
    if (auto port = defaults.integerValue(bridgePortKey); port && *port >= 1 && *port <= 65535) {
        settings.bridgePort = static_cast<uint16_t>(*port);
    }
    const auto accelerator = defaults.stringValue(acceleratorKey);
    if (accelerator == "kvm") settings.accelerator = GuestAccelerator::kvm;
    if (accelerator == "tcg") settings.accelerator = GuestAccelerator::tcg;
    return settings;
}

}  // namespace orvane
