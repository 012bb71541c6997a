#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/JsonCoding.h"

namespace orvane {

// What the public beacon tells a paired client about reaching its host from
// outside the local network. It carries no LAN address, no multicast-DNS name
// and no secret: anybody can download the sealed file.
//
// JSON: one member per field under the field's name; publicIPv6 and
// tailscaleIPv4 are left out when absent, every other member is required
// (additionalIPv6s as a possibly empty array). A port outside 0...65535 fails
// the decoding; unknown members are ignored.
struct OrvaneBeaconPayload {
    std::string hostID{};
    std::string hostName{};
    std::optional<std::string> publicIPv6{};
    std::vector<std::string> additionalIPv6s{};
    std::optional<std::string> tailscaleIPv4{};  // 100.64.0.0/10 overlay address
    uint16_t controlPort = 0;
    uint16_t mediaPort = 0;
    int64_t updatedAtEpoch = 0;  // whole seconds since 1970 UTC

    static constexpr auto fields();
    friend bool operator==(const OrvaneBeaconPayload&, const OrvaneBeaconPayload&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(OrvaneBeaconPayload);
}  // namespace json

}  // namespace orvane
