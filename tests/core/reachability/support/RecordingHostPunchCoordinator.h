#pragma once

#include <string>
#include <vector>

#include "core/reachability/HostPunchCoordinatorInterface.h"

namespace orvane::testing {

// The punch coordinator as the host server sees it: records starts, stops
// and sends; the test calls the installed handlers to play the network.
class RecordingHostPunchCoordinator final : public HostPunchCoordinatorInterface {
  public:
    struct Sent {
        Bytes data;
        std::string ip;
        uint16_t port = 0;
        std::optional<Bytes> relayToken;
    };

    NATUpdatedHandler onNATUpdated;
    PeerPunchedHandler onPeerPunched;
    DatagramHandler onOrvaneDatagram;
    LogHandler onLog;
    int starts = 0;
    int stops = 0;
    uint16_t port = 9472;
    bool running = false;
    std::vector<Sent> sent;

    void setOnNATUpdated(NATUpdatedHandler handler) override { onNATUpdated = std::move(handler); }
    void setOnPeerPunched(PeerPunchedHandler handler) override { onPeerPunched = std::move(handler); }
    void setOnOrvaneDatagram(DatagramHandler handler) override { onOrvaneDatagram = std::move(handler); }
    void setOnLog(LogHandler handler) override { onLog = std::move(handler); }
    void start() override {
        ++starts;
        running = true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    uint16_t boundPort() const override { return running ? port : 0; }
    bool sendRaw(ByteView data, const std::string& toIP, uint16_t toPort,
                 const std::optional<Bytes>& viaRelayToken) override {
        if (!running) return false;
        sent.push_back({Bytes(data.begin(), data.end()), toIP, toPort, viaRelayToken});
        return true;
    }
};

}  // namespace orvane::testing
