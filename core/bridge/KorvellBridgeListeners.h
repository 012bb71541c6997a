#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/KorvellBridgeRemoteContext.h"
#include "core/bridge/KorvellBridgeTrack.h"
#include "core/bridge/KorvellHTTPRequest.h"
#include "core/bridge/KorvellHTTPResponse.h"
#include "core/common/Bytes.h"
#include "platform/net/Network.h"
#include "platform/net/UdpFlow.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The bridge's network face: per track a TCP listener for the HTTP API and a
// UDP listener for the realtime channel, both advertised over DNS-SD, the
// open connections and flows, and the loops that feed their requests and
// datagrams to the bridge server.
//
// It decides what a stranger on the network may hold: a connection carries
// one request, buffers at most 256 KiB and must deliver it within 10 s; at
// most 64 connections are open (the oldest gives way); at most 64 realtime
// flows are held (the one heard from least recently gives way, and one
// silent for 60 s goes at the next sweep). What a request or a datagram
// means, and whether the bridge runs, is the server's.
//
// Its tables have their own lock, never held while the server, a connection
// or a flow is called. Requests are served on the control queue, datagrams on
// the realtime queue; every handler holds it weakly.
class KorvellBridgeListeners : public std::enable_shared_from_this<KorvellBridgeListeners> {
  public:
    struct Ports {
        uint16_t releaseTCP = 19'801;
        uint16_t releaseUDP = 19'802;
        uint16_t devTCP = 19'811;
        uint16_t devUDP = 19'812;
        friend bool operator==(const Ports&, const Ports&) = default;
    };

    // Where a datagram came from, as the server needs it.
    struct Arrival {
        KorvellBridgeTrack track = KorvellBridgeTrack::release;
        bool isAWDL = false;  // its path runs over a peer-to-peer Wi-Fi interface
        uint64_t nowNs = 0;   // the runtime's monotonic clock
        // The flow it arrived on. Nothing leaves the remembered flow as it was.
        std::shared_ptr<UdpFlow> flow{};
    };

    struct Dependencies {
        Runtime& runtime;
        Network* network = nullptr;  // none: no listeners
        Ports preferredPorts{};
        std::shared_ptr<SerialQueue> controlQueue;
        std::shared_ptr<SerialQueue> rxQueue;
        // Whether the bridge runs: nothing is accepted or passed on otherwise.
        std::function<bool()> isRunning;
        // The answer to one request.
        std::function<KorvellHTTPResponse(const KorvellHTTPRequest& request, KorvellBridgeTrack track, bool isAWDL)>
            handleRequest;
        // The reply to a datagram, if any.
        std::function<std::optional<Bytes>(ByteView datagram, const Arrival& arrival)> handleDatagram;
        // A listener bound its port (the status shows it).
        std::function<void()> onPortBound;
    };

    static constexpr size_t maxOpenConnections = 64;
    static constexpr std::chrono::seconds requestDeadline{10};
    static constexpr size_t maxOpenFlows = 64;
    static constexpr std::chrono::seconds flowSilenceLimit{60};

    explicit KorvellBridgeListeners(Dependencies dependencies);

    // Listens on the track's preferred ports (any port when one is taken) and
    // advertises them under the context's display name.
    void start(KorvellBridgeTrack track, const KorvellBridgeRemoteContext& context);
    // Withdraws and cancels the listeners; with `cancelTraffic` also every
    // open connection and flow (a restart keeps them).
    void stop(bool cancelTraffic);
    // Drops the flows silent for 60 s at `nowNs`.
    void sweepSilentFlows(uint64_t nowNs);

    // The TCP and UDP ports a track reports: bound ones, else the defaults.
    std::pair<uint16_t, uint16_t> ports(KorvellBridgeTrack track) const;

    struct DebugState {
        size_t openConnections = 0;
        size_t openFlows = 0;
        std::vector<KorvellBridgeTrack> listeningTracks{};
        friend bool operator==(const DebugState&, const DebugState&) = default;
    };
    DebugState debugState() const;

  private:
    struct TrackListeners {
        std::shared_ptr<TcpListener> tcpListener{};
        std::shared_ptr<UdpListener> udpListener{};
        std::shared_ptr<ServiceAdvertiser> tcpAdvert{};
        std::shared_ptr<ServiceAdvertiser> udpAdvert{};
        uint16_t boundTCPPort = 0;
        uint16_t boundUDPPort = 0;
    };
    struct OpenConnection;

    void noteBoundPort(KorvellBridgeTrack track, bool tcp, uint16_t port);
    void acceptTCPConnection(std::shared_ptr<StreamConnection> connection, KorvellBridgeTrack track);
    void readConnection(const std::shared_ptr<OpenConnection>& open);
    void onConnectionRead(const std::shared_ptr<OpenConnection>& open, ByteView content, bool isComplete, bool failed);
    void closeConnection(const std::shared_ptr<OpenConnection>& open);
    void closeConnection(uint64_t id);
    void acceptUDPFlow(std::shared_ptr<UdpFlow> flow, KorvellBridgeTrack track);
    void onFlowDatagram(const std::shared_ptr<UdpFlow>& flow, KorvellBridgeTrack track, ByteView datagram);
    void dropFlow(const std::shared_ptr<UdpFlow>& flow);

    const Dependencies dependencies_;
    mutable std::mutex lock_;
    // Guarded by lock_.
    std::map<KorvellBridgeTrack, TrackListeners> listenersByTrack_;
    std::vector<std::shared_ptr<OpenConnection>> openConnections_;  // oldest first
    uint64_t nextConnectionID_ = 0;
    std::vector<std::pair<std::shared_ptr<UdpFlow>, uint64_t>> openFlows_;  // with the last datagram's time
};

}  // namespace orvane
