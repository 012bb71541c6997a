#pragma once

#include <expected>
#include <memory>

#include "platform/net/Network.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

class NetContext;

// The real network: one Asio io_context run by two runtime threads, on which
// every socket of the objects it makes waits. Completions never run user code
// on those threads: each object posts its handlers to the SerialQueue it was
// started on. The threads block in the system's poller, so NetIo needs a
// runtime on real time (ThreadRuntime); tests on virtual time use
// InMemoryNetwork instead.
//
// Objects made here should be cancelled or dropped before the NetIo is
// destroyed; the destructor stops the context, joins its threads and shuts the
// context down. One that outlives it sees no more network events (nothing
// queued in the context runs) but still closes and frees all it holds.
class NetIo final : public Network {
  public:
    static constexpr int defaultThreadCount = 2;

    explicit NetIo(Runtime& runtime, int threadCount = defaultThreadCount);
    ~NetIo() override;

    NetIo(const NetIo&) = delete;
    NetIo& operator=(const NetIo&) = delete;

    std::expected<std::shared_ptr<TcpListener>, NetError> makeTcpListener(const TcpListenerOptions& options) override;
    std::expected<std::shared_ptr<UdpListener>, NetError> makeUdpListener(const UdpListenerOptions& options) override;
    // Watches the network namespace of the thread that calls start().
    std::shared_ptr<PathMonitor> makePathMonitor() override;
    // Advertises through the Avahi daemon.
    std::shared_ptr<ServiceAdvertiser> makeServiceAdvertiser() override;

    // For this library's objects: each keeps the context alive, so that its
    // sockets are closed before the context goes, whoever drops it last.
    std::shared_ptr<NetContext> context();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
