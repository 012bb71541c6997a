#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/InMemoryStreamConnection.h"
#include "platform/net/Network.h"

namespace orvane {

// The network of tests on virtual time: listeners, flows, monitors and
// advertisers that behave like NetIo's (same handler rules, same flow table
// and bounds) but exchange bytes in memory, driven by the test through the
// controls below. Works on any runtime; nothing ever waits on a socket.
//
// Ports: 0 takes the next free one from 49152; a port held by a listener that
// was not cancelled is "in use"; refusePort() makes binding a port fail.
// All members may be called from any thread. Objects made here may outlive
// the network; they then do nothing.
class InMemoryNetwork final : public Network {
  public:
    struct SentDatagram {
        uint16_t fromPort = 0;  // the listener's port
        NetEndpoint to{};
        Bytes bytes{};
        friend bool operator==(const SentDatagram&, const SentDatagram&) = default;
    };

    InMemoryNetwork();
    ~InMemoryNetwork() override;

    std::expected<std::shared_ptr<TcpListener>, NetError> makeTcpListener(const TcpListenerOptions& options) override;
    std::expected<std::shared_ptr<UdpListener>, NetError> makeUdpListener(const UdpListenerOptions& options) override;
    std::shared_ptr<PathMonitor> makePathMonitor() override;
    std::shared_ptr<ServiceAdvertiser> makeServiceAdvertiser() override;

    // Binding `port` (TCP or UDP) fails with `error` from now on.
    void refusePort(uint16_t port, NetError error);

    // A peer at `from` connects to the TCP listener on `port`: the listener
    // announces the near end and the test keeps the far end. Nothing when no
    // started listener holds the port.
    std::shared_ptr<InMemoryStreamPeer> connectTcp(uint16_t port, const NetEndpoint& from,
                                                   std::optional<std::string> interfaceName = std::nullopt);
    // The listener on `port` reports `failed` (and stops accepting).
    void failListener(uint16_t port, const NetError& error);

    // One datagram from `from` (IPv4 text is seen in its mapped form, as on a
    // real dual-stack socket) to the UDP listener on `port`. False when no
    // started listener holds the port or the address does not parse.
    bool deliverUdp(uint16_t port, const NetEndpoint& from, ByteView datagram);
    // Every datagram the flows sent, oldest first; take empties the list.
    std::vector<SentDatagram> sentDatagrams() const;
    std::vector<SentDatagram> takeSentDatagrams();
    // Flows the UDP listener on `port` holds, and those not yet taken.
    size_t udpFlowCount(uint16_t port) const;
    size_t untakenUdpFlowCount(uint16_t port) const;

    // Every started monitor reports `path`; monitors started later report it
    // at start. Before the first call they report an unsatisfied path.
    void setPath(NetworkPath path);

    // What the advertisers advertise now (withdrawn ones left out).
    std::vector<ServiceRecord> advertisedServices() const;

    struct Registry;

  private:
    std::shared_ptr<Registry> registry_;
};

}  // namespace orvane
