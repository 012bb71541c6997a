#pragma once

#include "platform/net/InMemoryNetwork.h"
#include "platform/net/NetIo.h"

namespace orvane::testing {

// Real sockets on the loopback for listeners; in-memory path monitors and
// advertisers, so that a test never announces anything on the machine's
// network nor depends on its interfaces.
class LoopbackNetwork final : public Network {
  public:
    explicit LoopbackNetwork(NetIo& io) : io_(io) {}

    std::expected<std::shared_ptr<TcpListener>, NetError> makeTcpListener(const TcpListenerOptions& options) override {
        return io_.makeTcpListener(options);
    }
    std::expected<std::shared_ptr<UdpListener>, NetError> makeUdpListener(const UdpListenerOptions& options) override {
        return io_.makeUdpListener(options);
    }
    std::shared_ptr<PathMonitor> makePathMonitor() override { return memory_.makePathMonitor(); }
    std::shared_ptr<ServiceAdvertiser> makeServiceAdvertiser() override { return memory_.makeServiceAdvertiser(); }

    InMemoryNetwork& memory() { return memory_; }

  private:
    NetIo& io_;
    InMemoryNetwork memory_;
};

}  // namespace orvane::testing
