// The front doors: the TCP control listener with its advertisement, the gate
// its connections wait in for their hello, and their admission as pending
// sessions once it passed; the media door's wiring
// (MediaDoor keeps the UDP listener and its flows) and the routing of what
// arrives through it.

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "core/control/NetworkPathKind.h"
#include "core/wire/PacketHeader.h"
#include "host/server/HostServer.h"
#include "host/server/MediaProbeReply.h"

namespace orvane {

HostServer::SessionLogTexts HostServer::tcpLogTexts() {
    return {
        .authenticated =
            [](const std::string& deviceName, NetworkPathKind path) {
                return fmt::format("设备已认证连接: {} ({})", deviceName, toString(path));
            },
        .disconnected = [](const std::string& reason) { return "客户端已断开: " + reason; },
    };
}

std::optional<NetError> HostServer::startControlListener() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    return controlDoor_->open([this](uint16_t boundPort) {
        ServiceRecord service{.name = endpoints_->hostName(),
                              .type = std::string(OrvaneWire::bonjourServiceType),
                              .port = boundPort,
                              .txt = {{"id", hostID_}, {"mp", std::to_string(options_.mediaPort)}}};
        if (auto bonjourName = dependencies_.interfaceInspector->currentBonjourHostName()) {
            service.txt.emplace_back("h", std::move(*bonjourName));
        }
        return service;
    });
}

std::shared_ptr<ControlDoor> HostServer::makeControlDoor() {
    const std::weak_ptr<HostServer> weak = weak_from_this();
    return std::make_shared<ControlDoor>(ControlDoor::Dependencies{
        .network = dependencies_.network,
        .queue = serverQueue_,
        .port = options_.controlPort,
        .onFailed =
            [weak](const NetError& error) {
                auto self = weak.lock();
                // Straight to the owner: a failure is shown even when the last
                // state reported was an earlier failure.
                if (self && self->onServerStateChanged) {
                    self->onServerStateChanged(HostServerState::error("TCP 监听错误: " + message(error)));
                }
            },
        .onConnection =
            [weak](std::shared_ptr<StreamConnection> connection) {
                if (auto self = weak.lock()) {
                    // Nothing is made for it until its hello passed.
                    self->controlGate_->admit(std::move(connection));
                } else {
                    connection->cancel();
                }
            },
    });
}

std::optional<NetError> HostServer::startMediaListener() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    return mediaDoor_->open();
}

std::shared_ptr<MediaDoor> HostServer::makeMediaDoor() {
    const std::weak_ptr<HostServer> weak = weak_from_this();
    return std::make_shared<MediaDoor>(MediaDoor::Dependencies{
        .network = dependencies_.network,
        .clock = dependencies_.runtime.clock(),
        .port = options_.mediaPort,
        .listenQueue = serverQueue_,
        .flowQueue = udpRecvQueue_,
        .log = logSink(),
        .route =
            [weak](ByteView datagram, const std::shared_ptr<UdpFlow>& flow) {
                auto self = weak.lock();
                return self && self->routeMediaDatagram(datagram, flow, self->activeSession());
            },
        .dropped =
            [weak](const std::shared_ptr<UdpFlow>& flow) {
                auto self = weak.lock();
                if (auto active = self ? self->activeSession() : nullptr) active->udpFlowDropped(flow);
            },
    });
}

std::shared_ptr<ControlGate> HostServer::makeControlGate() {
    const std::weak_ptr<HostServer> weak = weak_from_this();
    return std::make_shared<ControlGate>(
        ControlGate::Dependencies{
            .runtime = dependencies_.runtime,
            .queue = serverQueue_,
            .pairingSecret = secretKeyProvider(),
            .acceptNonce =
                [weak](ByteView nonce, std::optional<int64_t> helloStampedAtMs) {
                    auto self = weak.lock();
                    return self && self->handshakeNonceStore_->claim(nonce, helloStampedAtMs);
                },
            .onAdmitted =
                [weak](std::shared_ptr<StreamConnection> connection, std::string source, AdmittedHello admitted) {
                    if (auto self = weak.lock()) {
                        self->admitControlConnection(std::move(connection), std::move(source), std::move(admitted));
                    } else {
                        connection->cancel();
                    }
                },
            .refusedPeerLog = dependencies_.refusedPeerLog,
        },
        ControlGate::Params{.capacity = options_.pendingConnectionLimit,
                            .perSourceLimit = options_.pendingSessionsPerSource});
}

void HostServer::admitControlConnection(std::shared_ptr<StreamConnection> connection, std::string source,
                                        AdmittedHello admitted) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    auto session = dependencies_.sessionFactory->makeControlSession(
        std::move(connection), std::move(admitted), sessionContext(), [weak = weak_from_this()](std::string_view name) {
            auto self = weak.lock();
            return self ? self->resolvePhysicalInterface(name) : std::nullopt;
        });
    installSessionCallbacks(session, tcpLogTexts(), nullptr);
    admitPendingSession(session, std::move(source));
    session->start();
}

void HostServer::admitPendingSession(const std::shared_ptr<HostSessionInterface>& session, std::string source) {
    std::vector<std::shared_ptr<HostSessionInterface>> evicted;
    {
        std::lock_guard guard(stateLock_);
        evicted = pendingSessions_.admit(session, std::move(source));
    }
    for (const auto& old : evicted) {
        old->close(std::string(pendingLimitReason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    }
}

bool HostServer::routeMediaDatagram(ByteView datagram, const std::shared_ptr<UdpFlow>& flow,
                                    const std::shared_ptr<HostSessionInterface>& active) {
    if (active && active->handleIncomingUDP(datagram, flow)) {
        // Probes are answered unsealed to anybody; only a sealed datagram
        // the session opened vouches for its flow.
        const auto header = PacketHeader::deserialize(datagram);
        return header && header->channel != PacketChannel::probe;
    }
    if (auto reply = MediaProbeReply::probeAck(datagram)) (void)flow->send(*reply);
    return false;
}

void HostServer::pruneIdleMediaConnections() { mediaDoor_->pruneIdle(); }

std::optional<NetworkInterface> HostServer::resolvePhysicalInterface(std::string_view name) const {
    return endpoints_->physicalInterface(name);
}

void HostServer::closeDoors() {
    if (mediaDoor_) mediaDoor_->close();
    if (punchPeers_) punchPeers_->stop();
    if (usbDoor_) usbDoor_->close();
    if (controlDoor_) controlDoor_->close();
    if (controlGate_) controlGate_->closeAll();
    if (endpoints_) endpoints_->stop();
    if (grace_) grace_->cancel();
}

}  // namespace orvane
