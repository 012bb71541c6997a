#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/JsonCoding.h"

namespace orvane {

// The two parallel tracks the bridge listens on. A track picks the TCP and
// UDP ports, the two Bonjour service types and the pairing link's scheme; the
// server runs both side by side and reports on which one a device last spoke.
enum class KorvellBridgeTrack : uint8_t { release, dev };

inline constexpr std::array<KorvellBridgeTrack, 2> allKorvellBridgeTracks = {KorvellBridgeTrack::release,
                                                                             KorvellBridgeTrack::dev};

// "release" or "dev", also the track's JSON form.
std::string_view rawValue(KorvellBridgeTrack track);
// Exact texts only: another letter case or a surrounding blank gives nothing.
std::optional<KorvellBridgeTrack> korvellBridgeTrackFromRawValue(std::string_view text);

uint16_t tcpPort(KorvellBridgeTrack track);
uint16_t udpPort(KorvellBridgeTrack track);
std::string_view bonjourTCPService(KorvellBridgeTrack track);
std::string_view bonjourUDPService(KorvellBridgeTrack track);
std::string_view pairingScheme(KorvellBridgeTrack track);

namespace json {

// Written as the bare raw text; any other text fails with dataCorrupted.
template <>
struct JsonCoder<KorvellBridgeTrack> {
    static Json encode(const KorvellBridgeTrack& track);
    static Decoded<KorvellBridgeTrack> decode(const Json& json);
};

}  // namespace json

}  // namespace orvane
