// The bridge's network face: per track a TCP listener for the HTTP API and a
// UDP listener for the realtime channel, both advertised over DNS-SD, and the
// loops that feed requests and datagrams to the server.
//
// Bounds, so that a stranger on the network cannot hold memory or queues:
//  - a connection carries one request, buffers at most 256 KiB and must
//    deliver its request within 10 s; at most 64 are open, and the oldest
//    gives way to a new one;
//  - at most 64 realtime flows are held: the one heard from least recently
//    gives way, and so does one silent for 60 s (swept by the watchdog).
// stop() cancels every open connection and flow, and the loops pass nothing
// on once the server is stopped, so no input reaches the host after the
// held controls were released.

#include <algorithm>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeServer.h"
#include "core/bridge/KorvellHTTPRequestBuffer.h"

namespace orvane {

namespace {

namespace Constants = KorvellBridgeConstants;

// Expedited forwarding (DSCP 46) in the IP header's traffic class: the
// realtime channel is interactive voice as far as the network is concerned.
constexpr int realtimeTrafficClass = 0xB8;
constexpr size_t maxReadBytes = 65'536;

bool isPeerToPeerInterface(const std::optional<std::string>& name) {
    return name && (name->starts_with("awdl") || name->starts_with("llw"));
}

}  // namespace

struct KorvellBridgeServer::OpenConnection {
    std::shared_ptr<StreamConnection> connection;
    std::shared_ptr<TimerSource> deadline;
    KorvellHTTPRequestBuffer buffer;
    KorvellBridgeTrack track = KorvellBridgeTrack::release;
    uint64_t id = 0;
};

void KorvellBridgeServer::startListeners(KorvellBridgeTrack track) {
    if (network_ == nullptr) return;
    const bool release = track == KorvellBridgeTrack::release;
    TrackListeners made;
    KorvellBridgeRemoteContext context;
    {
        std::lock_guard guard(lock_);
        context = state_.remoteContext;
    }
    const std::string name = context.bridgeDisplayName();
    // A ready listener records the port it bound; the handler holds neither
    // the server nor the listener.
    const auto onReady = [this, track](bool tcp, const auto& listener) {
        return [weak = weak_from_this(), track, tcp, listener = std::weak_ptr(listener)](const NetState& state) {
            auto self = weak.lock();
            auto alive = listener.lock();
            if (self && alive && state.kind == NetStateKind::ready) self->noteBoundPort(track, tcp, alive->boundPort());
        };
    };

    TcpListenerOptions tcpOptions{
        .port = release ? preferredPorts_.releaseTCP : preferredPorts_.devTCP, .noDelay = true, .reuseAddress = true};
    auto tcp = network_->makeTcpListener(tcpOptions);
    if (!tcp) {
        tcpOptions.port = 0;
        tcp = network_->makeTcpListener(tcpOptions);
    }
    if (tcp) {
        made.tcpListener = *tcp;
        made.tcpListener->setStateHandler(onReady(true, *tcp));
        made.tcpListener->setNewConnectionHandler([weak = weak_from_this(), track](auto connection) {
            if (auto self = weak.lock()) self->acceptTCPConnection(std::move(connection), track);
        });
        made.tcpAdvert = network_->makeServiceAdvertiser();
        made.tcpAdvert->advertise(
            {.name = name,
             .type = std::string(release ? Constants::releaseBonjourTCP : Constants::devBonjourTCP),
             .port = (*tcp)->boundPort(),
             .txt = {{"v", std::string(Constants::protocolVersion)},
                     {"os", std::string(context.platformShortTag())},
                     {"m", "d"}}});
        made.tcpListener->start(controlQueue_);
    }

    // No address reuse for UDP: on Linux either option lets a second socket
    // share the port and take its datagrams; a taken port must fall back.
    UdpListenerOptions udpOptions{.port = release ? preferredPorts_.releaseUDP : preferredPorts_.devUDP,
                                  .reuseAddress = false,
                                  .trafficClass = realtimeTrafficClass};
    auto udp = network_->makeUdpListener(udpOptions);
    if (!udp) {
        udpOptions.port = 0;
        udp = network_->makeUdpListener(udpOptions);
    }
    if (udp) {
        made.udpListener = *udp;
        made.udpListener->setStateHandler(onReady(false, *udp));
        made.udpListener->setNewFlowHandler([weak = weak_from_this(), track](auto flow) {
            if (auto self = weak.lock()) self->acceptUDPFlow(std::move(flow), track);
        });
        made.udpAdvert = network_->makeServiceAdvertiser();
        made.udpAdvert->advertise(
            {.name = name,
             .type = std::string(release ? Constants::releaseBonjourUDP : Constants::devBonjourUDP),
             .port = (*udp)->boundPort()});
        made.udpListener->start(rxQueue_);
    }

    std::lock_guard guard(lock_);
    // A listener may have reported ready already: its port stays.
    if (const auto entry = state_.listenersByTrack.find(track); entry != state_.listenersByTrack.end()) {
        made.boundTCPPort = entry->second.boundTCPPort;
        made.boundUDPPort = entry->second.boundUDPPort;
    }
    state_.listenersByTrack.insert_or_assign(track, std::move(made));
}

void KorvellBridgeServer::noteBoundPort(KorvellBridgeTrack track, bool tcp, uint16_t port) {
    if (port == 0) return;
    {
        std::lock_guard guard(lock_);
        TrackListeners& entry = state_.listenersByTrack[track];
        (tcp ? entry.boundTCPPort : entry.boundUDPPort) = port;
    }
    publishStatus();
}

void KorvellBridgeServer::stopListeners(bool cancelTraffic) {
    std::map<KorvellBridgeTrack, TrackListeners> listeners;
    std::vector<std::shared_ptr<OpenConnection>> connections;
    std::vector<std::shared_ptr<UdpFlow>> flows;
    {
        std::lock_guard guard(lock_);
        listeners = std::exchange(state_.listenersByTrack, {});
        if (cancelTraffic) {
            connections = std::exchange(state_.openConnections, {});
            for (auto& [flow, lastSeenNs] : std::exchange(state_.openFlows, {})) flows.push_back(flow);
        }
    }
    for (auto& [track, entry] : listeners) {
        if (entry.tcpAdvert) entry.tcpAdvert->withdraw();
        if (entry.udpAdvert) entry.udpAdvert->withdraw();
        if (entry.tcpListener) entry.tcpListener->cancel();
        if (entry.udpListener) entry.udpListener->cancel();
    }
    for (const auto& open : connections) {
        open->deadline->cancel();
        open->connection->cancel();
    }
    for (const auto& flow : flows) flow->cancel();
}

// --- TCP: one request per connection.

void KorvellBridgeServer::acceptTCPConnection(std::shared_ptr<StreamConnection> connection, KorvellBridgeTrack track) {
    auto open = std::make_shared<OpenConnection>();
    open->connection = std::move(connection);
    open->track = track;
    open->deadline = runtime_.makeTimer(controlQueue_);
    std::shared_ptr<OpenConnection> evicted;
    {
        std::lock_guard guard(lock_);
        if (!state_.isRunning) {
            open->connection->cancel();
            return;
        }
        open->id = ++state_.nextConnectionID;
        if (state_.openConnections.size() >= maxOpenConnections) {
            evicted = std::move(state_.openConnections.front());
            state_.openConnections.erase(state_.openConnections.begin());
        }
        state_.openConnections.push_back(open);
    }
    if (evicted) closeConnection(evicted);
    open->deadline->setHandler([weak = weak_from_this(), id = open->id] {
        if (auto self = weak.lock()) self->closeConnection(id);
    });
    open->deadline->schedule(requestDeadline);
    open->connection->start(controlQueue_);
    readConnection(open);
}

void KorvellBridgeServer::readConnection(const std::shared_ptr<OpenConnection>& open) {
    open->connection->receive(1, maxReadBytes,
                              [weak = weak_from_this(), open = std::weak_ptr(open)](
                                  Bytes content, bool isComplete, const std::optional<NetError>& error) {
                                  auto self = weak.lock();
                                  auto connection = open.lock();
                                  if (!connection) return;
                                  if (!self) return connection->connection->cancel();
                                  self->onConnectionRead(connection, content, isComplete, error.has_value());
                              });
}

void KorvellBridgeServer::onConnectionRead(const std::shared_ptr<OpenConnection>& open, ByteView content,
                                           bool isComplete, bool failed) {
    if (!open->buffer.append(content)) return closeConnection(open);  // more than 256 KiB
    if (auto request = open->buffer.request()) {
        bool running = false;
        {
            std::lock_guard guard(lock_);
            running = state_.isRunning;
        }
        if (!running) return closeConnection(open);
        const bool isAWDL = isPeerToPeerInterface(open->connection->pathInterfaceName());
        const auto response = handleHTTPRequest(*request, open->track, isAWDL, wallTimeNow());
        open->deadline->cancel();
        open->connection->send(response.serializeHTTP11(),
                               [weak = weak_from_this(), open](const std::optional<NetError>&) {
                                   if (auto self = weak.lock()) return self->closeConnection(open);
                                   open->connection->cancel();
                               });
        return;
    }
    if (isComplete || failed) return closeConnection(open);
    readConnection(open);
}

void KorvellBridgeServer::closeConnection(const std::shared_ptr<OpenConnection>& open) {
    {
        std::lock_guard guard(lock_);
        std::erase(state_.openConnections, open);
    }
    open->deadline->cancel();
    open->connection->cancel();
}

void KorvellBridgeServer::closeConnection(uint64_t id) {
    std::shared_ptr<OpenConnection> open;
    {
        std::lock_guard guard(lock_);
        const auto found = std::ranges::find_if(state_.openConnections, [id](const auto& o) { return o->id == id; });
        if (found == state_.openConnections.end()) return;
        open = *found;
    }
    closeConnection(open);
}

// --- UDP: realtime flows.

void KorvellBridgeServer::acceptUDPFlow(std::shared_ptr<UdpFlow> flow, KorvellBridgeTrack track) {
    std::shared_ptr<UdpFlow> evicted;
    {
        std::lock_guard guard(lock_);
        if (!state_.isRunning) {
            flow->cancel();
            return;
        }
        if (state_.openFlows.size() >= maxOpenFlows) {
            const auto oldest = std::ranges::min_element(state_.openFlows, {}, [](const auto& f) { return f.second; });
            evicted = oldest->first;
            state_.openFlows.erase(oldest);
        }
        state_.openFlows.emplace_back(flow, runtime_.clock().monotonicNs());
    }
    if (evicted) evicted->cancel();
    flow->setReceiveHandler([weak = weak_from_this(), flow = std::weak_ptr(flow), track](ByteView datagram) {
        auto self = weak.lock();
        auto alive = flow.lock();
        if (!alive) return;
        if (!self) return alive->cancel();
        self->onFlowDatagram(alive, track, datagram);
    });
    flow->setStateHandler([weak = weak_from_this(), flow = std::weak_ptr(flow)](const NetState& state) {
        if (state.kind != NetStateKind::failed) return;
        auto self = weak.lock();
        if (auto alive = flow.lock(); self && alive) self->dropFlow(alive);
    });
    flow->start(rxQueue_);
}

void KorvellBridgeServer::onFlowDatagram(const std::shared_ptr<UdpFlow>& flow, KorvellBridgeTrack track,
                                         ByteView datagram) {
    const uint64_t nowNs = runtime_.clock().monotonicNs();
    {
        std::lock_guard guard(lock_);
        const auto entry = std::ranges::find_if(state_.openFlows, [&](const auto& f) { return f.first == flow; });
        if (!state_.isRunning || entry == state_.openFlows.end()) {
            flow->cancel();
            return;
        }
        entry->second = nowNs;
    }
    if (datagram.empty()) return;
    const DatagramArrival arrival{
        .track = track, .isAWDL = isPeerToPeerInterface(flow->arrivalInterfaceName()), .nowNs = nowNs, .flow = flow};
    if (auto reply = processIncomingUDPDatagram(datagram, arrival)) (void)flow->send(*reply);
}

void KorvellBridgeServer::dropFlow(const std::shared_ptr<UdpFlow>& flow) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(state_.openFlows, [&](const auto& f) { return f.first == flow; });
    }
    flow->cancel();
}

void KorvellBridgeServer::sweepSilentFlows(uint64_t nowNs) {
    std::vector<std::shared_ptr<UdpFlow>> silent;
    {
        std::lock_guard guard(lock_);
        const auto limitNs = static_cast<uint64_t>(std::chrono::nanoseconds(flowSilenceLimit).count());
        std::erase_if(state_.openFlows, [&](const auto& f) {
            if (f.second > nowNs || nowNs - f.second < limitNs) return false;
            silent.push_back(f.first);
            return true;
        });
    }
    for (const auto& flow : silent) flow->cancel();
}

}  // namespace orvane
