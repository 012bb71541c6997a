#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/reachability/NATMappingSnapshot.h"

namespace orvane {

// One datagram of the punch port that carries a media header (not a probe),
// with where it came from.
struct PunchDatagram {
    Bytes bytes;
    std::string ip;  // the sender's IPv4 text
    uint16_t port = 0;
    bool viaRelay = false;
    std::optional<Bytes> relayToken{};  // 16 bytes, when it came through the relay
};

// Host-side NAT traversal on one IPv4 UDP port, as the host server uses it:
// it starts and stops it, sends single-UDP datagrams through it and receives
// every media-header datagram of the port. Callbacks are set before start();
// onOrvaneDatagram runs on the coordinator's socket queue, one datagram at a
// time.
class HostPunchCoordinatorInterface {
  public:
    virtual ~HostPunchCoordinatorInterface() = default;

    // Stops first, binds and starts the background tasks; a bind failure is
    // only logged.
    virtual void start() = 0;
    // Safe on a stopped coordinator.
    virtual void stop() = 0;
    virtual uint16_t boundPort() const = 0;

    // With a token, through the relay; without, straight to the address.
    // False on a bad address or port 0.
    virtual bool sendRaw(ByteView datagram, const std::string& ip, uint16_t port,
                         const std::optional<Bytes>& relayToken) = 0;

    virtual void setOnOrvaneDatagram(std::function<void(const PunchDatagram& datagram)> handler) = 0;
    virtual void setOnPeerPunched(std::function<void(const std::string& ip, uint16_t port, bool viaRelay)> handler) = 0;
    virtual void setOnNATUpdated(std::function<void(const NATMappingSnapshot& snapshot)> handler) = 0;
    virtual void setOnLog(std::function<void(const std::string& line)> handler) = 0;
};

// What the server gives a new coordinator.
struct HostPunchCoordinatorConfig {
    std::string hostID;
    // The current pairing secret each time it is needed, so a key reset
    // reaches the punch layer at once.
    std::function<std::string()> secretKeyProvider;
    uint16_t bindPort = 9472;
};

using HostPunchCoordinatorFactory =
    std::function<std::shared_ptr<HostPunchCoordinatorInterface>(HostPunchCoordinatorConfig config)>;

}  // namespace orvane
