#include "core/control/ConnectionPathPolicy.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

std::string_view toString(ConnectionPathPolicy policy) {
    switch (policy) {
        case ConnectionPathPolicy::autoRace: return "autoRace";
        case ConnectionPathPolicy::forceIPv4PunchOnly: return "forceIPv4PunchOnly";
    }
    return "";
}

std::optional<ConnectionPathPolicy> connectionPathPolicyFromString(std::string_view raw) {
    return json::caseNamed(raw, allConnectionPathPolicies);
}

std::string_view displayName(ConnectionPathPolicy policy) {
    switch (policy) {
        case ConnectionPathPolicy::autoRace: return "自动五级竞速 (LAN/IPv6/打洞)";
        case ConnectionPathPolicy::forceIPv4PunchOnly: return "强制 IPv4 打洞（禁用 IPv6）";
    }
    return "";
}

std::string_view shortName(ConnectionPathPolicy policy) {
    switch (policy) {
        case ConnectionPathPolicy::autoRace: return "自动竞速";
        case ConnectionPathPolicy::forceIPv4PunchOnly: return "仅 IPv4 打洞";
    }
    return "";
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(ConnectionPathPolicy,
                         StringEnumCoder<ConnectionPathPolicy, orvane::toString, connectionPathPolicyFromString>)

}  // namespace orvane::json
