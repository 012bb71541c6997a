#include "core/bridge/KorvellBridgeTrack.h"
#include "core/common/JsonCodingDetail.h"

#include "core/bridge/KorvellBridgeConstants.h"

namespace orvane {

namespace {

struct TrackValues {
    std::string_view rawValue;
    uint16_t tcpPort;
    uint16_t udpPort;
    std::string_view bonjourTCP;
    std::string_view bonjourUDP;
    std::string_view scheme;
};

const TrackValues& values(KorvellBridgeTrack track) {
    namespace k = KorvellBridgeConstants;
    static constexpr TrackValues release{"release",
                                         k::releaseTCPPort,
                                         k::releaseUDPPort,
                                         k::releaseBonjourTCP,
                                         k::releaseBonjourUDP,
                                         k::releasePairingScheme};
    static constexpr TrackValues dev{
        "dev", k::devTCPPort, k::devUDPPort, k::devBonjourTCP, k::devBonjourUDP, k::devPairingScheme};
    return track == KorvellBridgeTrack::dev ? dev : release;
}

}  // namespace

std::string_view rawValue(KorvellBridgeTrack track) { return values(track).rawValue; }

std::optional<KorvellBridgeTrack> korvellBridgeTrackFromRawValue(std::string_view text) {
    for (KorvellBridgeTrack track : allKorvellBridgeTracks) {
        if (rawValue(track) == text) return track;
    }
    return std::nullopt;
}

uint16_t tcpPort(KorvellBridgeTrack track) { return values(track).tcpPort; }
uint16_t udpPort(KorvellBridgeTrack track) { return values(track).udpPort; }
std::string_view bonjourTCPService(KorvellBridgeTrack track) { return values(track).bonjourTCP; }
std::string_view bonjourUDPService(KorvellBridgeTrack track) { return values(track).bonjourUDP; }
std::string_view pairingScheme(KorvellBridgeTrack track) { return values(track).scheme; }

namespace json {

using TrackCoder = StringEnumCoder<KorvellBridgeTrack, rawValue, korvellBridgeTrackFromRawValue>;

Json JsonCoder<KorvellBridgeTrack>::encode(const KorvellBridgeTrack& track) { return TrackCoder::encode(track); }

Decoded<KorvellBridgeTrack> JsonCoder<KorvellBridgeTrack>::decode(const Json& json) { return TrackCoder::decode(json); }

}  // namespace json

}  // namespace orvane
