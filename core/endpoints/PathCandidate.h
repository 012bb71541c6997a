#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/HostEndpointRecord.h"
#include "core/control/NetworkPathKind.h"

namespace orvane {

// One way a client may dial its host: a path class, the host to dial (an
// address without brackets, or a name) and the host's ports.
struct PathCandidate {
    NetworkPathKind kind = NetworkPathKind::lan;
    std::string host{};
    uint16_t port = 0;       // TCP control
    uint16_t mediaPort = 0;  // UDP media

    // "<kind caption>-<host>:<port>", e.g. "IPv6 直连-2001:db8::1:9470".
    std::string id() const;

    friend bool operator==(const PathCandidate&, const PathCandidate&) = default;
};

struct PathProbeResult {
    PathCandidate candidate{};
    // From the start of the connection attempt to its opening; +infinity
    // when it did not open.
    double rttMs = std::numeric_limits<double>::infinity();
    bool reachable = false;

    friend bool operator==(const PathProbeResult&, const PathProbeResult&) = default;
};

}  // namespace orvane
