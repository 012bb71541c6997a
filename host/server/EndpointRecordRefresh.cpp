#include "host/server/EndpointRecordRefresh.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvane {

namespace {

using AddressList = std::optional<std::vector<std::string>>;

AddressList presentIfAny(std::vector<std::string> list) {
    if (list.empty()) return std::nullopt;
    return list;
}

std::string orNone(const std::vector<std::string>& list) {
    return list.empty() ? std::string("无") : fmt::format("{}", fmt::join(list, ", "));
}

std::string orNone(const std::optional<std::string>& value) { return value.value_or("无"); }

}  // namespace

bool EndpointRecordRefresh::recordChanged(const HostEndpointRecord& record, const HostAddressesSnapshot& snapshot,
                                          const std::string& candidateHostName) {
    return record.lanIPv4 != snapshot.primaryLANIPv4() ||
           record.additionalLANIPv4s != presentIfAny(snapshot.additionalLANIPv4s()) ||
           record.publicIPv6 != snapshot.primaryPublicIPv6() ||
           record.additionalIPv6s != presentIfAny(snapshot.additionalIPv6s()) ||
           record.tailscaleIPv4 != snapshot.tailscaleIPv4 || record.bonjourHostName != snapshot.bonjourHostName ||
           record.hostName != candidateHostName;
}

HostEndpointRecord EndpointRecordRefresh::buildRecord(const HostAddressesSnapshot& snapshot,
                                                      const EndpointRecordIdentity& identity,
                                                      std::chrono::system_clock::time_point updatedAt) {
    return HostEndpointRecord::make({
        .hostID = identity.hostID,
        .hostName = identity.hostName,
        .hostOS = identity.hostOS,
        .secretKeyBase64 = identity.secretKeyBase64,
        .lanIPv4 = snapshot.primaryLANIPv4(),
        .additionalLANIPv4s = snapshot.additionalLANIPv4s(),
        .publicIPv6 = snapshot.primaryPublicIPv6(),
        .additionalIPv6s = snapshot.additionalIPv6s(),
        .tailscaleIPv4 = snapshot.tailscaleIPv4,
        .bonjourHostName = snapshot.bonjourHostName,
        .controlPort = identity.controlPort,
        .mediaPort = identity.mediaPort,
        .punchPort = identity.punchPort,
        .signalServerURL = identity.signalServerURL,
        .relayEndpoint = identity.relayEndpoint,
        .updatedAt = std::chrono::time_point_cast<json::Date::duration>(updatedAt),
    });
}

std::string EndpointRecordRefresh::addressSummary(const HostAddressesSnapshot& snapshot) {
    return fmt::format("网络地址更新 — LAN: {} | mDNS: {} | IPv6: {} | Tailscale: {}", orNone(snapshot.lanIPv4s),
                       orNone(snapshot.bonjourHostName), orNone(snapshot.publicIPv6s), orNone(snapshot.tailscaleIPv4));
}

ControlMessage::EndpointUpdate EndpointRecordRefresh::endpointUpdate(const HostAddressesSnapshot& snapshot) {
    return {.lanIPv4 = snapshot.primaryLANIPv4(),
            .publicIPv6 = snapshot.primaryPublicIPv6(),
            .tailscaleIPv4 = snapshot.tailscaleIPv4};
}

}  // namespace orvane
