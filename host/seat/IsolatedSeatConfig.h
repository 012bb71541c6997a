#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/common/JsonCoding.h"

namespace orvane {

// The seat's configuration, kept as "config.json" in the seat bundle. Keys
// are the field names; optional fields are left out when absent. Every other
// field is required when it is read back.
struct IsolatedSeatConfig {
    int64_t cpuCount = 0;
    int64_t memoryGB = 0;
    int64_t diskGB = 80;
    std::optional<std::string> installedOSBuild{};
    std::optional<std::string> installedOSVersion{};
    std::optional<json::Date> installedAt{};  // seconds since 2001-01-01
    std::string agentSecretToken{};           // what the guest agent presents
    int64_t lastDisplayWidthPx = 2420;
    int64_t lastDisplayHeightPx = 1668;
    double lastScaleFactor = 2.0;
    std::map<std::string, std::string> sharedFolderPaths{};  // share name -> host folder
    std::optional<std::string> networkMACAddress{};          // "xx:xx:xx:xx:xx:xx"
    friend bool operator==(const IsolatedSeatConfig&, const IsolatedSeatConfig&) = default;
};

// What the guest agent reads at every connection attempt: "agent-config.json"
// in the folder shared into the guest.
struct SeatAgentLaunchConfig {
    std::string token{};
    std::string hostGatewayIP{};
    uint16_t tcpPort = 0;
    uint32_t vsockPort = 0;
    std::string sharedMountRoot{};
    static constexpr auto fields();
    friend bool operator==(const SeatAgentLaunchConfig&, const SeatAgentLaunchConfig&) = default;
};

// Pretty-printed JSON with sorted keys, as both files are written.
std::string encodeSeatFile(const IsolatedSeatConfig& config);
std::string encodeSeatFile(const SeatAgentLaunchConfig& config);

namespace json {
ORVANE_DECLARE_JSON_CODER(IsolatedSeatConfig);
ORVANE_DECLARE_JSON_CODER(SeatAgentLaunchConfig);
}  // namespace json

}  // namespace orvane
