#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/JsonCoding.h"

namespace orvane {

// Everything a client needs to find and pair with a host: identity, pairing secret,
// every address it may be reached at, and its ports. The host rebuilds it as its
// interfaces change; the dashboard shows it as the pairing link. It never travels in a
// control message.
//
// secretKeyBase64 is the pairing secret (base64 of 32 random bytes). The record and
// its pairing link carry it on purpose; never log either of them.
struct HostEndpointRecord {
    static constexpr uint16_t defaultPunchPort = 9472;

    std::string hostID{};  // stable identity, a UUID in text form
    std::string hostName{};
    std::optional<std::string> hostOS{};  // starting with "win" (any case) marks a Windows host
    std::string secretKeyBase64{};
    std::optional<std::string> lanIPv4{};
    std::optional<std::vector<std::string>> additionalLANIPv4s{};  // best first
    std::optional<std::string> publicIPv6{};
    std::optional<std::vector<std::string>> additionalIPv6s{};
    std::optional<std::string> tailscaleIPv4{};    // 100.64.0.0/10 overlay address
    std::optional<std::string> bonjourHostName{};  // ends in ".local"
    uint16_t controlPort = 0;
    uint16_t mediaPort = 0;
    std::optional<uint16_t> punchPort{};
    std::optional<std::string> signalServerURL{};
    std::optional<std::string> relayEndpoint{};  // "host:port"
    json::Date updatedAt{};

    // The given fields with three of them cleaned; the rest are stored as given:
    //  - additionalLANIPv4s keeps, in order, the non-empty entries that differ (exactly)
    //    from lanIPv4; repeats among them stay; an empty result is stored as absent;
    //  - additionalIPv6s likewise against publicIPv6;
    //  - bonjourHostName is trimmed of blanks; an empty result is stored as absent.
    // Decoded records are not cleaned, which is why readers use the derived lists below.
    [[nodiscard]] static HostEndpointRecord make(HostEndpointRecord fields);

    const std::string& id() const { return hostID; }

    // punchPort when present and not 0, else 9472.
    uint16_t effectivePunchPort() const;
    // lanIPv4 then additionalLANIPv4s, each trimmed, empties dropped, first of each
    // exact repeat kept.
    std::vector<std::string> allLANIPv4s() const;
    // publicIPv6 then additionalIPv6s, trimmed, empties dropped, repeats found case-
    // insensitively; the first spelling is kept.
    std::vector<std::string> allPublicIPv6s() const;
    bool isWindowsHost() const;
    // What a client calls the host's system: "Windows" or "Mac".
    std::string_view platformDisplayName() const { return isWindowsHost() ? "Windows" : "Mac"; }

    // "orvane://pair?d=" followed by the record's JSON (dates in seconds since 1970) in
    // base64url without padding; the empty string when the record cannot be encoded
    // (a non-finite date). The link carries the pairing secret.
    std::string toPairingURI() const;
    // The record inside a pairing link, or nothing for any text that is not one.
    static std::optional<HostEndpointRecord> fromPairingURI(std::string_view link);

    friend bool operator==(const HostEndpointRecord&, const HostEndpointRecord&) = default;
};

// The record's JSON object with updatedAt counted from the given epoch (0 for 1970, as
// the pairing link writes it; json::referenceDateOffsetSeconds for 2001, as control JSON
// does). Absent optionals are left out; the six plain fields are required.
json::Json encodeHostEndpointRecord(const HostEndpointRecord& record, double dateEpochOffsetSeconds);
json::Decoded<HostEndpointRecord> decodeHostEndpointRecord(const json::Json& json, double dateEpochOffsetSeconds);

namespace json {

// The control-JSON form (dates since 2001). The pairing link uses the 1970 form above.
ORVANE_DECLARE_JSON_CODER(HostEndpointRecord);

}  // namespace json

}  // namespace orvane
