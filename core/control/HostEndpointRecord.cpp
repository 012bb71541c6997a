#include "core/control/HostEndpointRecord.h"

#include <algorithm>
#include <set>

#include "core/common/JsonCodingDetail.h"
#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

// The non-empty entries that are not the primary address, or nothing when none remain.
std::optional<std::vector<std::string>> withoutPrimary(const std::optional<std::vector<std::string>>& entries,
                                                       const std::optional<std::string>& primary) {
    if (!entries) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& entry : *entries) {
        if (!entry.empty() && entry != primary) kept.push_back(entry);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

// Primary then additional entries, trimmed, empties dropped, first of each key kept.
template <class Key>
std::vector<std::string> mergedAddresses(const std::optional<std::string>& primary,
                                         const std::optional<std::vector<std::string>>& additional, Key&& keyOf) {
    std::vector<std::string_view> candidates;
    if (primary) candidates.push_back(*primary);
    if (additional) candidates.insert(candidates.end(), additional->begin(), additional->end());

    std::vector<std::string> merged;
    std::set<std::string> seen;
    for (auto candidate : candidates) {
        const std::string_view trimmed = trimmedWhitespaceAndNewlines(candidate);
        if (trimmed.empty() || !seen.insert(keyOf(trimmed)).second) continue;
        merged.emplace_back(trimmed);
    }
    return merged;
}

}  // namespace

HostEndpointRecord HostEndpointRecord::make(HostEndpointRecord fields) {
    HostEndpointRecord record = std::move(fields);
    record.additionalLANIPv4s = withoutPrimary(record.additionalLANIPv4s, record.lanIPv4);
    record.additionalIPv6s = withoutPrimary(record.additionalIPv6s, record.publicIPv6);
    if (record.bonjourHostName) {
        const std::string_view trimmed = trimmedWhitespaceAndNewlines(*record.bonjourHostName);
        record.bonjourHostName = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    }
    return record;
}

uint16_t HostEndpointRecord::effectivePunchPort() const {
    return punchPort.value_or(0) != 0 ? *punchPort : defaultPunchPort;
}

std::vector<std::string> HostEndpointRecord::allLANIPv4s() const {
    return mergedAddresses(lanIPv4, additionalLANIPv4s, [](std::string_view text) { return std::string(text); });
}

std::vector<std::string> HostEndpointRecord::allPublicIPv6s() const {
    return mergedAddresses(publicIPv6, additionalIPv6s, asciiLowercased);
}

bool HostEndpointRecord::isWindowsHost() const { return hostOS && asciiLowercased(*hostOS).starts_with("win"); }

json::Json encodeHostEndpointRecord(const HostEndpointRecord& r, double dateEpochOffsetSeconds) {
    return json::ObjectWriter()
        .field("hostID", r.hostID)
        .field("hostName", r.hostName)
        .field("hostOS", r.hostOS)
        .field("secretKeyBase64", r.secretKeyBase64)
        .field("lanIPv4", r.lanIPv4)
        .field("additionalLANIPv4s", r.additionalLANIPv4s)
        .field("publicIPv6", r.publicIPv6)
        .field("additionalIPv6s", r.additionalIPv6s)
        .field("tailscaleIPv4", r.tailscaleIPv4)
        .field("bonjourHostName", r.bonjourHostName)
        .field("controlPort", r.controlPort)
        .field("mediaPort", r.mediaPort)
        .field("punchPort", r.punchPort)
        .field("signalServerURL", r.signalServerURL)
        .field("relayEndpoint", r.relayEndpoint)
        .raw("updatedAt", json::encodeDate(r.updatedAt, dateEpochOffsetSeconds))
        .take();
}

json::Decoded<HostEndpointRecord> decodeHostEndpointRecord(const json::Json& json, double dateEpochOffsetSeconds) {
    using Strings = std::vector<std::string>;
    json::ObjectReader r(json);
    HostEndpointRecord record{
        .hostID = r.required<std::string>("hostID"),
        .hostName = r.required<std::string>("hostName"),
        .hostOS = r.optional<std::string>("hostOS"),
        .secretKeyBase64 = r.required<std::string>("secretKeyBase64"),
        .lanIPv4 = r.optional<std::string>("lanIPv4"),
        .additionalLANIPv4s = r.optional<Strings>("additionalLANIPv4s"),
        .publicIPv6 = r.optional<std::string>("publicIPv6"),
        .additionalIPv6s = r.optional<Strings>("additionalIPv6s"),
        .tailscaleIPv4 = r.optional<std::string>("tailscaleIPv4"),
        .bonjourHostName = r.optional<std::string>("bonjourHostName"),
        .controlPort = r.required<uint16_t>("controlPort"),
        .mediaPort = r.required<uint16_t>("mediaPort"),
        .punchPort = r.optional<uint16_t>("punchPort"),
        .signalServerURL = r.optional<std::string>("signalServerURL"),
        .relayEndpoint = r.optional<std::string>("relayEndpoint"),
        .updatedAt = r.requiredWith<json::Date>(
            "updatedAt", [&](const json::Json& value) { return json::decodeDate(value, dateEpochOffsetSeconds); }),
    };
    if (!r.ok()) return r.failure();
    return record;
}

}  // namespace orvane

namespace orvane::json {

Json JsonCoder<HostEndpointRecord>::encode(const HostEndpointRecord& record) {
    return encodeHostEndpointRecord(record, referenceDateOffsetSeconds);
}

Decoded<HostEndpointRecord> JsonCoder<HostEndpointRecord>::decode(const Json& json) {
    return decodeHostEndpointRecord(json, referenceDateOffsetSeconds);
}

}  // namespace orvane::json
