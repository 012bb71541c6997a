#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/common/JsonCoding.h"

namespace orvane {

// What a client remembers of a host's public punch address from an earlier
// dial. Handed to the next dial, which probes that address at once while it
// still asks the host over signalling, as long as the record is fresh. The
// caller keeps these records between runs; this system never builds one
// beyond the initialiser.
struct CachedPunchPeer {
    // A mapping older than this is not worth probing: NAT bindings of home
    // routers rarely live longer.
    static constexpr std::chrono::seconds freshnessLimit{21'600};

    std::string ip{};  // dotted IPv4
    uint16_t port = 0;
    std::string hostNatType{};                   // "cone", "symmetric", "offline" or "probing"
    std::optional<std::string> relayEndpoint{};  // "host:port"; carried, never read by the dial
    std::chrono::system_clock::time_point updatedAt{};

    friend bool operator==(const CachedPunchPeer&, const CachedPunchPeer&) = default;

    // A port, an address, and an age (now − updatedAt) under six hours; a
    // date in the future counts as fresh.
    bool isFresh(std::chrono::system_clock::time_point wallNow) const;
};

// JSON: the five field names as keys, "relayEndpoint" left out when absent
// and read back as absent when missing or null; the date as seconds since
// the given epoch (json::referenceDateOffsetSeconds, or 0 for 1970).
json::Json encodeCachedPunchPeer(const CachedPunchPeer& peer,
                                 double dateEpochOffsetSeconds = json::referenceDateOffsetSeconds);
json::Decoded<CachedPunchPeer> decodeCachedPunchPeer(const json::Json& value,
                                                     double dateEpochOffsetSeconds = json::referenceDateOffsetSeconds);

}  // namespace orvane
