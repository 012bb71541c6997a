#include "core/bridge/KorvellBridgeStatus.h"

#include <fmt/format.h>

#include "core/common/UrlComponents.h"

namespace orvane {

static_assert(KorvellBridgeStatus::distantPast.time_since_epoch() == std::chrono::seconds(-62135596800));

std::optional<std::string> KorvellBridgeStatus::pairingURI(KorvellBridgeTrack track,
                                                           const KorvellBridgeRemoteContext& remoteContext) const {
    const bool release = track == KorvellBridgeTrack::release;
    const uint16_t tcp = release ? releaseTCPPort : devTCPPort;
    const uint16_t udp = release ? releaseUDPPort : devUDPPort;
    if (!isRunning || pairingPin.empty() || !localIPv4 || localIPv4->empty() || tcp == 0 || udp == 0) {
        return std::nullopt;
    }
    const std::pair<std::string_view, std::string> items[] = {
        {"c", pairingPin},
        {"h", *localIPv4},
        {"p", std::to_string(tcp)},
        {"u", std::to_string(udp)},
        {"n", remoteContext.bridgeDisplayName()},
        {"os", std::string(remoteContext.platformShortTag())},
    };
    std::string uri = fmt::format("{}://pair", pairingScheme(track));
    char separator = '?';
    for (const auto& [name, value] : items) {
        uri += fmt::format("{}{}={}", separator, name, percentEncodedQueryComponent(value));
        separator = '&';
    }
    return uri;
}

std::string describe(const KorvellBridgeStatus& status) {
    std::string devices;
    for (const auto& device : status.pairedDevices) {
        if (!devices.empty()) devices += ", ";
        devices += describe(device);
    }
    return fmt::format(
        "{{isRunning: {}, allowAWDLPeerToPeer: {}, pairingPin: {}, pairingExpiresAt: {}us, localIPv4: {}, "
        "ports: release {}/{} dev {}/{}, connectedDeviceName: {}, connectedTrack: {}, pairedDevices: [{}], "
        "acceptedPackets: {}, rejectedPackets: {}}}",
        status.isRunning, status.allowAWDLPeerToPeer, status.pairingPin.empty() ? "none" : "<pin>",
        status.pairingExpiresAt.time_since_epoch().count(), status.localIPv4.value_or("none"), status.releaseTCPPort,
        status.releaseUDPPort, status.devTCPPort, status.devUDPPort, status.connectedDeviceName.value_or("none"),
        status.connectedTrack ? rawValue(*status.connectedTrack) : "none", devices, status.acceptedPackets,
        status.rejectedPackets);
}

}  // namespace orvane
