#include "core/rail/OVSharedEcosystemWindowRailPayload.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {

namespace {

using json::DecodingErrorKind;
using json::Json;

json::Decoded<double> finiteNumber(const Json& value) {
    auto number = json::JsonCoder<double>::decode(value);
    if (number && !std::isfinite(*number)) {
        return json::decodingFailure(DecodingErrorKind::typeMismatch, "expected a finite number");
    }
    return number;
}

json::Decoded<std::vector<std::string>> boundedIDs(const Json& value) {
    using Payload = OVSharedEcosystemWindowRailPayload;
    if (value.is_array() && value.size() > Payload::maxIDsPerList) {
        return json::decodingFailure(DecodingErrorKind::dataCorrupted,
                                     fmt::format("more than {} ids", Payload::maxIDsPerList));
    }
    auto ids = json::JsonCoder<std::vector<std::string>>::decode(value);
    if (!ids) return ids;
    for (const auto& id : *ids) {
        if (id.size() > Payload::maxIDBytes) {
            return json::decodingFailure(DecodingErrorKind::dataCorrupted,
                                         fmt::format("an id longer than {} bytes", Payload::maxIDBytes));
        }
    }
    return ids;
}

}  // namespace

namespace json {

Json JsonCoder<OVSharedEcosystemWindowRailPayload>::encode(const OVSharedEcosystemWindowRailPayload& value) {
    return ObjectWriter()
        .field("version", value.version)
        .field("senderPID", value.senderPID)
        .field("updatedAtUptime", value.updatedAtUptimeSeconds)
        .field("mruIDs", value.mruIDs)
        .field("lockedRailIDs", value.lockedRailIDs)
        .field("cursorIndex", value.cursorIndex)
        .field("lastStepTime", value.lastStepTimeSeconds)
        .field("isLocked", value.isLocked)
        .field("lastSelectedID", value.lastSelectedID)
        .take();
}

Decoded<OVSharedEcosystemWindowRailPayload> JsonCoder<OVSharedEcosystemWindowRailPayload>::decode(const Json& value) {
    if (!value.is_object()) {
        return decodingFailure(DecodingErrorKind::typeMismatch,
                               fmt::format("expected object, found {}", typeName(value)));
    }
    ObjectReader reader(value);
    OVSharedEcosystemWindowRailPayload payload;
    payload.version = reader.required<int64_t>("version");
    payload.senderPID = reader.required<int32_t>("senderPID");
    payload.updatedAtUptimeSeconds = reader.requiredWith<double>("updatedAtUptime", finiteNumber);
    payload.mruIDs = reader.requiredWith<std::vector<std::string>>("mruIDs", boundedIDs);
    payload.lockedRailIDs = reader.requiredWith<std::vector<std::string>>("lockedRailIDs", boundedIDs);
    payload.cursorIndex = reader.required<int64_t>("cursorIndex");
    payload.lastStepTimeSeconds = reader.requiredWith<double>("lastStepTime", finiteNumber);
    payload.isLocked = reader.required<bool>("isLocked");
    payload.lastSelectedID = reader.optional<std::string>("lastSelectedID");
    if (payload.lastSelectedID && payload.lastSelectedID->size() > OVSharedEcosystemWindowRailPayload::maxIDBytes) {
        reader.fail(DecodingErrorKind::dataCorrupted, "lastSelectedID", "id too long");
    }
    if (!reader.ok()) return reader.failure();
    return payload;
}

}  // namespace json

double OVSharedEcosystemWindowRailPayload::uptimeSeconds(MonotonicTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

MonotonicTime OVSharedEcosystemWindowRailPayload::uptimeTime(double seconds) {
    // 4e9 s is 4e18 ns: past every real uptime, and 5e18 ns short of the
    // type's limit, room for any sum of the rail's seconds-long margins.
    static constexpr double limitSeconds = 4e9;
    if (std::isnan(seconds)) seconds = -limitSeconds;
    const std::chrono::duration<double> clamped(std::clamp(seconds, -limitSeconds, limitSeconds));
    return MonotonicTime(std::chrono::round<std::chrono::nanoseconds>(clamped));
}

std::optional<std::string> OVSharedEcosystemWindowRailPayload::encodedText() const {
    auto text = json::encodeJsonText(json::JsonCoder<OVSharedEcosystemWindowRailPayload>::encode(*this));
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<OVSharedEcosystemWindowRailPayload> OVSharedEcosystemWindowRailPayload::decodedText(
    std::string_view text) {
    if (text.size() > maxFileBytes) return std::nullopt;
    auto tree = json::parseJsonText(text);
    if (!tree) return std::nullopt;
    auto payload = json::JsonCoder<OVSharedEcosystemWindowRailPayload>::decode(*tree);
    if (!payload) return std::nullopt;
    return std::move(*payload);
}

}  // namespace orvane
