#include "core/reachability/NATMappingSnapshot.h"
#include "core/common/JsonCodingDetail.h"

namespace orvane {

std::string NATMappingSnapshot::displaySummary() const {
    if (!publicIPv4 || publicPort == 0) return natType;
    std::string upper = natType;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper + " \u00B7 " + *publicIPv4 + ":" + std::to_string(publicPort);
}

json::Json encodeNATMappingSnapshot(const NATMappingSnapshot& snapshot, double dateEpochOffsetSeconds) {
    return json::ObjectWriter()
        .field("natType", snapshot.natType)
        .field("publicIPv4", snapshot.publicIPv4)
        .field("publicPort", snapshot.publicPort)
        .field("portStride", snapshot.portStride)
        .raw("updatedAt", json::encodeDate(snapshot.updatedAt, dateEpochOffsetSeconds))
        .take();
}

json::Decoded<NATMappingSnapshot> decodeNATMappingSnapshot(const json::Json& value, double dateEpochOffsetSeconds) {
    json::ObjectReader reader(value);
    NATMappingSnapshot snapshot{
        .natType = reader.required<std::string>("natType"),
        .publicIPv4 = reader.optional<std::string>("publicIPv4"),
        .publicPort = reader.required<uint16_t>("publicPort"),
        .portStride = reader.required<int>("portStride"),
        .updatedAt = reader.requiredWith<json::Date>(
            "updatedAt", [&](const json::Json& date) { return json::decodeDate(date, dateEpochOffsetSeconds); }),
    };
    if (!reader.ok()) return reader.failure();
    return snapshot;
}

}  // namespace orvane
