#pragma once

#include <memory>
#include <string>

#include "platform/net/InMemoryNetwork.h"
#include "platform/net/NetIo.h"

namespace orvane {

// The real network with the program's overrides: listeners bound to one
// address when asked, and service adverts kept in memory (never announced)
// when advertising is off.
class AppNetwork final : public Network {
  public:
    struct Options {
        std::string listenAddress{};  // empty: every address
        bool advertise = true;
    };

    AppNetwork(NetIo& io, Options options) : io_(io), options_(std::move(options)) {}

    // A listener that names its own address (the seat bridge on the guests'
    // network) keeps it unless the program is held to one address.
    std::expected<std::shared_ptr<TcpListener>, NetError> makeTcpListener(const TcpListenerOptions& options) override {
        auto bound = options;
        if (!options_.listenAddress.empty()) bound.bindAddress = options_.listenAddress;
        return io_.makeTcpListener(bound);
    }
    std::expected<std::shared_ptr<UdpListener>, NetError> makeUdpListener(const UdpListenerOptions& options) override {
        auto bound = options;
        bound.bindAddress = options_.listenAddress;
        return io_.makeUdpListener(bound);
    }
    std::shared_ptr<PathMonitor> makePathMonitor() override { return io_.makePathMonitor(); }
    std::shared_ptr<ServiceAdvertiser> makeServiceAdvertiser() override {
        return options_.advertise ? io_.makeServiceAdvertiser() : silent_.makeServiceAdvertiser();
    }

  private:
    NetIo& io_;
    const Options options_;
    InMemoryNetwork silent_;
};

}  // namespace orvane
