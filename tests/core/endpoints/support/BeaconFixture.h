#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/control/HostEndpointRecord.h"
#include "core/endpoints/BeaconSettings.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {

inline const std::string beaconSecret = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";
inline const std::string beaconToken = "ghp_TestTokenNeverLogged0123456789";

inline HostEndpointRecord beaconRecord() {
    return {.hostID = "6F1C2A9E-1111-4D2B-8C3E-7A5B9C0D1E2F",
            .hostName = "Studio",
            .secretKeyBase64 = beaconSecret,
            .lanIPv4 = "192.168.1.10",
            .publicIPv6 = "2001:db8::1",
            .additionalIPv6s = std::vector<std::string>{"2001:db8::2"},
            .tailscaleIPv4 = "100.101.1.1",
            .controlPort = 9470,
            .mediaPort = 9471};
}

// Writes the token file into `home` with `mode`.
inline void writeTokenFile(const std::filesystem::path& home, const std::string& content, mode_t mode = 0600) {
    const auto path = home / ".quintle_beacon_token";
    std::filesystem::remove(path);
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
}

}  // namespace orvane::testing
