#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/reachability/HostPunchCoordinatorInterface.h"

namespace orvane::testing {

// A punch coordinator that a test drives: it delivers datagrams as if they
// came through the punch port and records what the server sends.
class FakePunchCoordinator final : public HostPunchCoordinatorInterface {
  public:
    struct Sent {
        Bytes bytes;
        std::string ip;
        uint16_t port = 0;
        std::optional<Bytes> relayToken;
    };

    explicit FakePunchCoordinator(HostPunchCoordinatorConfig config) : config(std::move(config)) {}

    void start() override {
        std::lock_guard guard(mutex_);
        ++starts;
    }
    void stop() override {
        std::lock_guard guard(mutex_);
        ++stops;
    }
    // Nothing bound when the test says the port is taken.
    uint16_t boundPort() const override { return bindFails ? 0 : config.bindPort; }
    bool sendRaw(ByteView datagram, const std::string& ip, uint16_t port,
                 const std::optional<Bytes>& relayToken) override {
        std::lock_guard guard(mutex_);
        sent.push_back({Bytes(datagram.begin(), datagram.end()), ip, port, relayToken});
        return true;
    }
    void setOnOrvaneDatagram(std::function<void(const PunchDatagram&)> handler) override {
        onDatagram = std::move(handler);
    }
    void setOnPeerPunched(std::function<void(const std::string&, uint16_t, bool)> handler) override {
        onPeerPunched = std::move(handler);
    }
    void setOnNATUpdated(std::function<void(const NATMappingSnapshot&)> handler) override {
        onNATUpdated = std::move(handler);
    }
    void setOnLog(std::function<void(const std::string&)> handler) override { onLog = std::move(handler); }

    // A datagram of the punch port, on the caller's thread (the coordinator's
    // socket queue in the real thing).
    void deliver(Bytes bytes, std::string ip, uint16_t port, std::optional<Bytes> relayToken = std::nullopt) {
        const bool viaRelay = relayToken.has_value();
        if (onDatagram) onDatagram({std::move(bytes), std::move(ip), port, viaRelay, std::move(relayToken)});
    }

    std::vector<Sent> sentDatagrams() const {
        std::lock_guard guard(mutex_);
        return sent;
    }

    HostPunchCoordinatorConfig config;
    std::function<void(const PunchDatagram&)> onDatagram;
    std::function<void(const std::string&, uint16_t, bool)> onPeerPunched;
    std::function<void(const NATMappingSnapshot&)> onNATUpdated;
    std::function<void(const std::string&)> onLog;
    int starts = 0;
    int stops = 0;
    bool bindFails = false;

  private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent;
};

}  // namespace orvane::testing
