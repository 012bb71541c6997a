#pragma once

#include <expected>
#include <memory>

#include "platform/net/NetError.h"
#include "platform/net/PathMonitor.h"
#include "platform/net/ServiceAdvertiser.h"
#include "platform/net/TcpListener.h"
#include "platform/net/UdpListener.h"

namespace orvane {

// Makes the network objects a component uses, so that the same component runs
// on real sockets (NetIo, on a ThreadRuntime) or in memory (InMemoryNetwork,
// on any runtime, usually a VirtualRuntime). The network must outlive every
// object it made. All members may be called from any thread.
class Network {
  public:
    virtual ~Network() = default;

    // Binds at once: a port in use or refused fails here.
    virtual std::expected<std::shared_ptr<TcpListener>, NetError> makeTcpListener(
        const TcpListenerOptions& options) = 0;
    virtual std::expected<std::shared_ptr<UdpListener>, NetError> makeUdpListener(
        const UdpListenerOptions& options) = 0;
    virtual std::shared_ptr<PathMonitor> makePathMonitor() = 0;
    virtual std::shared_ptr<ServiceAdvertiser> makeServiceAdvertiser() = 0;
};

}  // namespace orvane
