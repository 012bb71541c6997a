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
#include "core/bridge/KorvellBridgeListeners.h"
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

struct KorvellBridgeListeners::OpenConnection {
    std::shared_ptr<StreamConnection> connection;
    std::shared_ptr<TimerSource> deadline;
    KorvellHTTPRequestBuffer buffer;
    KorvellBridgeTrack track = KorvellBridgeTrack::release;
    uint64_t id = 0;
};

KorvellBridgeListeners::KorvellBridgeListeners(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

void KorvellBridgeListeners::start(KorvellBridgeTrack track, const KorvellBridgeRemoteContext& context) {
    Network* network = dependencies_.network;
    if (network == nullptr) return;
    const bool release = track == KorvellBridgeTrack::release;
    const auto& preferred = dependencies_.preferredPorts;
    TrackListeners made;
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
        .port = release ? preferred.releaseTCP : preferred.devTCP, .noDelay = true, .reuseAddress = true};
    auto tcp = network->makeTcpListener(tcpOptions);
    if (!tcp) {
        tcpOptions.port = 0;
        tcp = network->makeTcpListener(tcpOptions);
    }
    if (tcp) {
        made.tcpListener = *tcp;
        made.tcpListener->setStateHandler(onReady(true, *tcp));
        made.tcpListener->setNewConnectionHandler([weak = weak_from_this(), track](auto connection) {
            if (auto self = weak.lock()) self->acceptTCPConnection(std::move(connection), track);
        });
        made.tcpAdvert = network->makeServiceAdvertiser();
        made.tcpAdvert->advertise(
            {.name = name,
             .type = std::string(release ? Constants::releaseBonjourTCP : Constants::devBonjourTCP),
             .port = (*tcp)->boundPort(),
             .txt = {{"v", std::string(Constants::protocolVersion)},
                     {"os", std::string(context.platformShortTag())},
                     {"m", "d"}}});
        made.tcpListener->start(dependencies_.controlQueue);
    }

    // No address reuse for UDP: on Linux either option lets a second socket
    // share the port and take its datagrams; a taken port must fall back.
    UdpListenerOptions udpOptions{.port = release ? preferred.releaseUDP : preferred.devUDP,
                                  .reuseAddress = false,
                                  .trafficClass = realtimeTrafficClass};
    auto udp = network->makeUdpListener(udpOptions);
    if (!udp) {
        udpOptions.port = 0;
        udp = network->makeUdpListener(udpOptions);
    }
    if (udp) {
        made.udpListener = *udp;
        made.udpListener->setStateHandler(onReady(false, *udp));
        made.udpListener->setNewFlowHandler([weak = weak_from_this(), track](auto flow) {
            if (auto self = weak.lock()) self->acceptUDPFlow(std::move(flow), track);
        });
        made.udpAdvert = network->makeServiceAdvertiser();
        made.udpAdvert->advertise(
            {.name = name,
             .type = std::string(release ? Constants::releaseBonjourUDP : Constants::devBonjourUDP),
             .port = (*udp)->boundPort()});
        made.udpListener->start(dependencies_.rxQueue);
    }

    std::lock_guard guard(lock_);
    // A listener may have reported ready already: its port stays.
    if (const auto entry = listenersByTrack_.find(track); entry != listenersByTrack_.end()) {
        made.boundTCPPort = entry->second.boundTCPPort;
        made.boundUDPPort = entry->second.boundUDPPort;
    }
    listenersByTrack_.insert_or_assign(track, std::move(made));
}

void KorvellBridgeListeners::noteBoundPort(KorvellBridgeTrack track, bool tcp, uint16_t port) {
    if (port == 0) return;
    {
        std::lock_guard guard(lock_);
        TrackListeners& entry = listenersByTrack_[track];
        (tcp ? entry.boundTCPPort : entry.boundUDPPort) = port;
    }
    dependencies_.onPortBound();
}

void KorvellBridgeListeners::stop(bool cancelTraffic) {
    std::map<KorvellBridgeTrack, TrackListeners> listeners;
    std::vector<std::shared_ptr<OpenConnection>> connections;
    std::vector<std::shared_ptr<UdpFlow>> flows;
    {
        std::lock_guard guard(lock_);
        listeners = std::exchange(listenersByTrack_, {});
        if (cancelTraffic) {
            connections = std::exchange(openConnections_, {});
            for (auto& [flow, lastSeenNs] : std::exchange(openFlows_, {})) flows.push_back(flow);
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

void KorvellBridgeListeners::acceptTCPConnection(std::shared_ptr<StreamConnection> connection,
                                                 KorvellBridgeTrack track) {
    auto open = std::make_shared<OpenConnection>();
    open->connection = std::move(connection);
    open->track = track;
    open->deadline = dependencies_.runtime.makeTimer(dependencies_.controlQueue);
    if (!dependencies_.isRunning()) {
        open->connection->cancel();
        return;
    }
    std::shared_ptr<OpenConnection> evicted;
    {
        std::lock_guard guard(lock_);
        open->id = ++nextConnectionID_;
        if (openConnections_.size() >= maxOpenConnections) {
            evicted = std::move(openConnections_.front());
            openConnections_.erase(openConnections_.begin());
        }
        openConnections_.push_back(open);
    }
    if (evicted) closeConnection(evicted);
    open->deadline->setHandler([weak = weak_from_this(), id = open->id] {
        if (auto self = weak.lock()) self->closeConnection(id);
    });
    open->deadline->schedule(requestDeadline);
    open->connection->start(dependencies_.controlQueue);
    readConnection(open);
}

void KorvellBridgeListeners::readConnection(const std::shared_ptr<OpenConnection>& open) {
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

void KorvellBridgeListeners::onConnectionRead(const std::shared_ptr<OpenConnection>& open, ByteView content,
                                              bool isComplete, bool failed) {
    if (!open->buffer.append(content)) return closeConnection(open);  // more than 256 KiB
    if (auto request = open->buffer.request()) {
        if (!dependencies_.isRunning()) return closeConnection(open);
        const bool isAWDL = isPeerToPeerInterface(open->connection->pathInterfaceName());
        const auto response = dependencies_.handleRequest(*request, open->track, isAWDL);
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

void KorvellBridgeListeners::closeConnection(const std::shared_ptr<OpenConnection>& open) {
    {
        std::lock_guard guard(lock_);
        std::erase(openConnections_, open);
    }
    open->deadline->cancel();
    open->connection->cancel();
}

void KorvellBridgeListeners::closeConnection(uint64_t id) {
    std::shared_ptr<OpenConnection> open;
    {
        std::lock_guard guard(lock_);
        const auto found = std::ranges::find_if(openConnections_, [id](const auto& o) { return o->id == id; });
        if (found == openConnections_.end()) return;
        open = *found;
    }
    closeConnection(open);
}

// --- UDP: realtime flows.

void KorvellBridgeListeners::acceptUDPFlow(std::shared_ptr<UdpFlow> flow, KorvellBridgeTrack track) {
    if (!dependencies_.isRunning()) {
        flow->cancel();
        return;
    }
    std::shared_ptr<UdpFlow> evicted;
    {
        std::lock_guard guard(lock_);
        if (openFlows_.size() >= maxOpenFlows) {
            const auto oldest = std::ranges::min_element(openFlows_, {}, [](const auto& f) { return f.second; });
            evicted = oldest->first;
            openFlows_.erase(oldest);
        }
        openFlows_.emplace_back(flow, dependencies_.runtime.clock().monotonicNs());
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
    flow->start(dependencies_.rxQueue);
}

void KorvellBridgeListeners::onFlowDatagram(const std::shared_ptr<UdpFlow>& flow, KorvellBridgeTrack track,
                                            ByteView datagram) {
    const uint64_t nowNs = dependencies_.runtime.clock().monotonicNs();
    const bool running = dependencies_.isRunning();
    bool known = false;
    {
        std::lock_guard guard(lock_);
        const auto entry = std::ranges::find_if(openFlows_, [&](const auto& f) { return f.first == flow; });
        known = running && entry != openFlows_.end();
        if (known) entry->second = nowNs;
    }
    if (!known) return flow->cancel();
    if (datagram.empty()) return;
    const Arrival arrival{
        .track = track, .isAWDL = isPeerToPeerInterface(flow->arrivalInterfaceName()), .nowNs = nowNs, .flow = flow};
    if (auto reply = dependencies_.handleDatagram(datagram, arrival)) (void)flow->send(*reply);
}

void KorvellBridgeListeners::dropFlow(const std::shared_ptr<UdpFlow>& flow) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(openFlows_, [&](const auto& f) { return f.first == flow; });
    }
    flow->cancel();
}

void KorvellBridgeListeners::sweepSilentFlows(uint64_t nowNs) {
    std::vector<std::shared_ptr<UdpFlow>> silent;
    {
        std::lock_guard guard(lock_);
        const auto limitNs = static_cast<uint64_t>(std::chrono::nanoseconds(flowSilenceLimit).count());
        std::erase_if(openFlows_, [&](const auto& f) {
            if (f.second > nowNs || nowNs - f.second < limitNs) return false;
            silent.push_back(f.first);
            return true;
        });
    }
    for (const auto& flow : silent) flow->cancel();
}

std::pair<uint16_t, uint16_t> KorvellBridgeListeners::ports(KorvellBridgeTrack track) const {
    uint16_t tcp = track == KorvellBridgeTrack::release ? Constants::releaseTCPPort : Constants::devTCPPort;
    uint16_t udp = track == KorvellBridgeTrack::release ? Constants::releaseUDPPort : Constants::devUDPPort;
    std::lock_guard guard(lock_);
    if (const auto entry = listenersByTrack_.find(track); entry != listenersByTrack_.end()) {
        if (entry->second.boundTCPPort != 0) tcp = entry->second.boundTCPPort;
        if (entry->second.boundUDPPort != 0) udp = entry->second.boundUDPPort;
    }
    return {tcp, udp};
}

KorvellBridgeListeners::DebugState KorvellBridgeListeners::debugState() const {
    std::lock_guard guard(lock_);
    DebugState state{.openConnections = openConnections_.size(), .openFlows = openFlows_.size()};
    for (const auto& [track, listeners] : listenersByTrack_) state.listeningTracks.push_back(track);
    return state;
}

}  // namespace orvane
