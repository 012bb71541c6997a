#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/reachability/NATMappingSnapshot.h"

namespace orvane {

// The punch coordinator as the host server uses it: it owns the punch port,
// hands the server every datagram of a punched peer (the server's single-UDP
// admission takes it from there) and sends the server's datagrams out through
// the same port, directly or through the relay.
//
// The server sets the handlers before start() and leaves them; start() and
// stop() come from one queue.
class HostPunchCoordinatorInterface {
  public:
    using NATUpdatedHandler = std::function<void(const NATMappingSnapshot&)>;
    // Source of a verified client probe or acknowledgement (the relay's
    // address when viaRelay).
    using PeerPunchedHandler = std::function<void(const std::string& ip, uint16_t port, bool viaRelay)>;
    // A datagram with the packet header that is no probe, whole; relayed ones
    // with their 16-byte token. Runs on the socket's receive queue.
    using DatagramHandler = std::function<void(Bytes data, const std::string& ip, uint16_t port, bool fromRelay,
                                               std::optional<Bytes> relayToken)>;
    using LogHandler = std::function<void(const std::string& line)>;

    virtual ~HostPunchCoordinatorInterface() = default;

    virtual void setOnNATUpdated(NATUpdatedHandler handler) = 0;
    virtual void setOnPeerPunched(PeerPunchedHandler handler) = 0;
    virtual void setOnOrvaneDatagram(DatagramHandler handler) = 0;
    virtual void setOnLog(LogHandler handler) = 0;

    virtual void start() = 0;
    virtual void stop() = 0;
    // 0 while unbound.
    virtual uint16_t boundPort() const = 0;
    // One datagram from the punch port; with a token, wrapped for the relay.
    virtual bool sendRaw(ByteView data, const std::string& toIP, uint16_t port,
                         const std::optional<Bytes>& viaRelayToken) = 0;
};

}  // namespace orvane
