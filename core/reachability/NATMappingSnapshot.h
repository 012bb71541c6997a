#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/common/JsonCoding.h"

namespace orvane {

// What the NAT in front of the punch socket does, as the last STUN probe saw
// it: the public address and port, and whether the mapping stays the same
// towards every destination ("cone") or changes per destination
// ("symmetric", with the distance between the two ports seen). "offline"
// when no server answered; holders start with "probing".
struct NATMappingSnapshot {
    std::string natType{};
    std::optional<std::string> publicIPv4{};
    uint16_t publicPort = 0;
    int portStride = 0;
    std::chrono::system_clock::time_point updatedAt{};

    friend bool operator==(const NATMappingSnapshot&, const NATMappingSnapshot&) = default;

    // "CONE · 192.0.2.33:675" when an address and a port are known, else the
    // bare natType as stored ("probing", "offline").
    std::string displaySummary() const;
};

// JSON: the five field names as keys, "publicIPv4" left out when absent,
// unknown keys ignored; the date as seconds since the given epoch
// (json::referenceDateOffsetSeconds for control JSON).
json::Json encodeNATMappingSnapshot(const NATMappingSnapshot& snapshot,
                                    double dateEpochOffsetSeconds = json::referenceDateOffsetSeconds);
json::Decoded<NATMappingSnapshot> decodeNATMappingSnapshot(
    const json::Json& value, double dateEpochOffsetSeconds = json::referenceDateOffsetSeconds);

}  // namespace orvane
