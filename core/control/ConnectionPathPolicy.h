#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/common/JsonCoding.h"

namespace orvane {

// A client's dialing strategy. The host never acts on it; it lives beside the endpoint
// record so that every client shares one definition. Raw value (and JSON form): the case name.
enum class ConnectionPathPolicy : uint8_t {
    autoRace,            // race LAN, IPv6 and punched paths
    forceIPv4PunchOnly,  // only punched IPv4, IPv6 disabled
};

inline constexpr std::array<ConnectionPathPolicy, 2> allConnectionPathPolicies = {
    ConnectionPathPolicy::autoRace, ConnectionPathPolicy::forceIPv4PunchOnly};

std::string_view toString(ConnectionPathPolicy policy);
std::optional<ConnectionPathPolicy> connectionPathPolicyFromString(std::string_view raw);
std::string_view displayName(ConnectionPathPolicy policy);
std::string_view shortName(ConnectionPathPolicy policy);

namespace json {

ORVANE_DECLARE_JSON_CODER(ConnectionPathPolicy);

}  // namespace json

}  // namespace orvane
