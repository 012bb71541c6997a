#include "core/reachability/CachedPunchPeer.h"
#include "core/common/JsonCodingDetail.h"

namespace orvane {

bool CachedPunchPeer::isFresh(std::chrono::system_clock::time_point wallNow) const {
    return port != 0 && !ip.empty() && wallNow - updatedAt < freshnessLimit;
}

json::Json encodeCachedPunchPeer(const CachedPunchPeer& peer, double dateEpochOffsetSeconds) {
    return json::ObjectWriter()
        .field("ip", peer.ip)
        .field("port", peer.port)
        .field("hostNatType", peer.hostNatType)
        .field("relayEndpoint", peer.relayEndpoint)
        .raw("updatedAt", json::encodeDate(peer.updatedAt, dateEpochOffsetSeconds))
        .take();
}

json::Decoded<CachedPunchPeer> decodeCachedPunchPeer(const json::Json& value, double dateEpochOffsetSeconds) {
    json::ObjectReader reader(value);
    CachedPunchPeer peer{
        .ip = reader.required<std::string>("ip"),
        .port = reader.required<uint16_t>("port"),
        .hostNatType = reader.required<std::string>("hostNatType"),
        .relayEndpoint = reader.optional<std::string>("relayEndpoint"),
        .updatedAt = reader.requiredWith<json::Date>(
            "updatedAt", [&](const json::Json& date) { return json::decodeDate(date, dateEpochOffsetSeconds); }),
    };
    if (!reader.ok()) return reader.failure();
    return peer;
}

}  // namespace orvane
