#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/control/ControlMessage.h"
#include "core/control/HostEndpointRecord.h"
#include "core/endpoints/HostAddressesSnapshot.h"

namespace orvane {

// What an endpoint record holds besides the addresses: the host's identity
// and ports, the reachability settings, and the time it is built.
struct EndpointRecordIdentity {
    std::string hostID{};
    std::string hostName{};
    std::optional<std::string> hostOS{};  // only the record built at construction names it
    std::string secretKeyBase64{};
    uint16_t controlPort = 0;
    uint16_t mediaPort = 0;
    uint16_t punchPort = HostEndpointRecord::defaultPunchPort;
    std::optional<std::string> signalServerURL{};
    std::optional<std::string> relayEndpoint{};
};

// The pure part of the endpoint refresh: whether the addresses changed, the
// record they make, and what the log and the client are told.
struct EndpointRecordRefresh {
    // Compares, in this order, the LAN IPv4, the additional LAN IPv4s, the
    // public IPv6, the additional IPv6s, the overlay address, the multicast-DNS
    // name and the host name. Lists compare by their strings in order (an
    // empty candidate list counts as absent); the secret, the host ID and the
    // ports take no part.
    [[nodiscard]] static bool recordChanged(const HostEndpointRecord& record, const HostAddressesSnapshot& snapshot,
                                            const std::string& candidateHostName);

    [[nodiscard]] static HostEndpointRecord buildRecord(const HostAddressesSnapshot& snapshot,
                                                        const EndpointRecordIdentity& identity,
                                                        std::chrono::system_clock::time_point updatedAt);

    // "网络地址更新 — LAN: 192.168.1.20 | mDNS: 无 | IPv6: 无 | Tailscale: 无": lists
    // joined with ", ", "无" for an empty list or an absent value.
    [[nodiscard]] static std::string addressSummary(const HostAddressesSnapshot& snapshot);

    // The primary LAN IPv4, the primary public IPv6 and the overlay address.
    [[nodiscard]] static ControlMessage::EndpointUpdate endpointUpdate(const HostAddressesSnapshot& snapshot);
};

}  // namespace orvane
