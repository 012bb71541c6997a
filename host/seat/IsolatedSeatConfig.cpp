#include "host/seat/IsolatedSeatConfig.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto SeatAgentLaunchConfig::fields() {
    return std::tuple{json::field("token", &SeatAgentLaunchConfig::token),
                      json::field("hostGatewayIP", &SeatAgentLaunchConfig::hostGatewayIP),
                      json::field("tcpPort", &SeatAgentLaunchConfig::tcpPort),
                      json::field("vsockPort", &SeatAgentLaunchConfig::vsockPort),
                      json::field("sharedMountRoot", &SeatAgentLaunchConfig::sharedMountRoot)};
}

namespace {

// nlohmann's objects keep their keys sorted, so the dump is in key order.
std::string prettyText(const json::Json& value) { return value.dump(2); }

}  // namespace

std::string encodeSeatFile(const IsolatedSeatConfig& config) { return prettyText(json::encode(config)); }
std::string encodeSeatFile(const SeatAgentLaunchConfig& config) { return prettyText(json::encode(config)); }

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(SeatAgentLaunchConfig, FieldTableCoder<SeatAgentLaunchConfig>)

Json JsonCoder<IsolatedSeatConfig>::encode(const IsolatedSeatConfig& config) {
    Json object{{"cpuCount", config.cpuCount},
                {"memoryGB", config.memoryGB},
                {"diskGB", config.diskGB},
                {"agentSecretToken", config.agentSecretToken},
                {"lastDisplayWidthPx", config.lastDisplayWidthPx},
                {"lastDisplayHeightPx", config.lastDisplayHeightPx},
                {"lastScaleFactor", config.lastScaleFactor},
                {"sharedFolderPaths", Json::object()}};
    for (const auto& [name, path] : config.sharedFolderPaths) object["sharedFolderPaths"][name] = path;
    if (config.installedOSBuild) object["installedOSBuild"] = *config.installedOSBuild;
    if (config.installedOSVersion) object["installedOSVersion"] = *config.installedOSVersion;
    if (config.installedAt) object["installedAt"] = encodeDate(*config.installedAt, referenceDateOffsetSeconds);
    if (config.networkMACAddress) object["networkMACAddress"] = *config.networkMACAddress;
    return object;
}

Decoded<IsolatedSeatConfig> JsonCoder<IsolatedSeatConfig>::decode(const Json& json) {
    if (!json.is_object()) return decodingFailure(DecodingErrorKind::typeMismatch, "expected object");
    ObjectReader reader(json);
    IsolatedSeatConfig config{
        .cpuCount = reader.required<int64_t>("cpuCount"),
        .memoryGB = reader.required<int64_t>("memoryGB"),
        .diskGB = reader.required<int64_t>("diskGB"),
        .installedOSBuild = reader.optional<std::string>("installedOSBuild"),
        .installedOSVersion = reader.optional<std::string>("installedOSVersion"),
        .installedAt = reader.optionalWith<Date>(
            "installedAt", [](const Json& value) { return decodeDate(value, referenceDateOffsetSeconds); }),
        .agentSecretToken = reader.required<std::string>("agentSecretToken"),
        .lastDisplayWidthPx = reader.required<int64_t>("lastDisplayWidthPx"),
        .lastDisplayHeightPx = reader.required<int64_t>("lastDisplayHeightPx"),
        .lastScaleFactor = reader.required<double>("lastScaleFactor"),
        .sharedFolderPaths = {},
        .networkMACAddress = reader.optional<std::string>("networkMACAddress"),
    };
    const auto paths = reader.requiredWith<std::map<std::string, std::string>>(
        "sharedFolderPaths", [](const Json& value) -> Decoded<std::map<std::string, std::string>> {
            if (!value.is_object()) return decodingFailure(DecodingErrorKind::typeMismatch, "expected object");
            std::map<std::string, std::string> map;
            for (auto entry = value.begin(); entry != value.end(); ++entry) {
                if (!entry.value().is_string()) {
                    return decodingFailure(DecodingErrorKind::typeMismatch, entry.key() + ": expected string");
                }
                map[entry.key()] = entry.value().get<std::string>();
            }
            return map;
        });
    if (!reader.ok()) return reader.failure();
    config.sharedFolderPaths = paths;
    return config;
}

}  // namespace orvane::json
