// The front doors: the TCP control listener with its advertisement, the UDP
// media listener, and the admission of what arrives through them.

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "host/server/HostServer.h"
#include "host/server/MediaProbeReply.h"

namespace orvane {

namespace {

// A dead peer is noticed after 15 s of silence and three unanswered probes
// 5 s apart, well before a client's own reconnect gives up.
const TcpKeepAlive controlKeepAlive{.idle = std::chrono::seconds(15), .interval = std::chrono::seconds(5)};

}  // namespace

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
    auto made = dependencies_.network.makeTcpListener(
        {.port = options_.controlPort, .noDelay = true, .keepAlive = controlKeepAlive, .reuseAddress = true});
    if (!made) return made.error();
    auto listener = std::move(*made);
    listener->setStateHandler([weak = weak_from_this()](const NetState& state) {
        auto self = weak.lock();
        if (!self || !state.isFailed()) return;
        // Straight to the owner: a failure is shown even when the last state
        // reported was an earlier failure.
        if (self->onServerStateChanged) {
            self->onServerStateChanged(HostServerState::error("TCP 监听错误: " + message(state.error)));
        }
    });
    listener->setNewConnectionHandler([weak = weak_from_this()](std::shared_ptr<StreamConnection> connection) {
        if (auto self = weak.lock()) {
            self->acceptControlConnection(std::move(connection));
        } else {
            connection->cancel();
        }
    });
    listener->start(serverQueue_);
    boundControlPort_ = listener->boundPort();

    ServiceRecord service{.name = endpoints_->hostName(),
                          .type = std::string(OrvaneWire::bonjourServiceType),
                          .port = listener->boundPort(),
                          .txt = {{"id", hostID_}, {"mp", std::to_string(options_.mediaPort)}}};
    if (auto bonjourName = dependencies_.interfaceInspector->currentBonjourHostName()) {
        service.txt.emplace_back("h", std::move(*bonjourName));
    }
    if (controlAdvertiser_) controlAdvertiser_->withdraw();
    controlAdvertiser_ = dependencies_.network.makeServiceAdvertiser();
    controlAdvertiser_->advertise(std::move(service));
    if (tcpListener_) tcpListener_->cancel();
    tcpListener_ = std::move(listener);
    return std::nullopt;
}

std::optional<NetError> HostServer::startMediaListener() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    auto made = dependencies_.network.makeUdpListener({.port = options_.mediaPort, .reuseAddress = true});
    if (!made) return made.error();
    auto listener = std::move(*made);
    listener->setStateHandler([weak = weak_from_this()](const NetState& state) {
        auto self = weak.lock();
        if (self && state.isFailed()) self->log("UDP 监听错误: " + message(state.error));
    });
    listener->setNewFlowHandler([weak = weak_from_this()](std::shared_ptr<UdpFlow> flow) {
        if (auto self = weak.lock()) {
            self->acceptMediaConnection(std::move(flow));
        } else {
            flow->cancel();
        }
    });
    listener->start(serverQueue_);
    boundMediaPort_ = listener->boundPort();
    if (udpListener_) udpListener_->cancel();
    udpListener_ = std::move(listener);
    return std::nullopt;
}

void HostServer::acceptControlConnection(std::shared_ptr<StreamConnection> connection) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    auto session = dependencies_.sessionFactory->makeControlSession(
        std::move(connection), sessionContext(), [weak = weak_from_this()](std::string_view name) {
            auto self = weak.lock();
            return self ? self->resolvePhysicalInterface(name) : std::nullopt;
        });
    installSessionCallbacks(session, tcpLogTexts(), nullptr);
    admitPendingSession(session);
    session->start();
}

void HostServer::admitPendingSession(const std::shared_ptr<HostSessionInterface>& session) {
    std::vector<std::shared_ptr<HostSessionInterface>> evicted;
    {
        std::lock_guard guard(stateLock_);
        evicted = pendingSessions_.admit(session);
    }
    for (const auto& old : evicted) {
        old->close(std::string(pendingLimitReason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    }
}

void HostServer::acceptMediaConnection(std::shared_ptr<UdpFlow> flow) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    std::vector<std::shared_ptr<UdpFlow>> evicted;
    {
        std::lock_guard guard(stateLock_);
        evicted = mediaFlows_.admit(flow, monotonicNow());
    }
    // Cancelling is silent, so an evicted flow never comes back through the
    // failure path below.
    for (const auto& old : evicted) old->cancel();

    const std::weak_ptr<UdpFlow> weakFlow = flow;
    flow->setStateHandler([weak = weak_from_this(), weakFlow](const NetState& state) {
        auto self = weak.lock();
        auto failed = weakFlow.lock();
        if (self && failed && state.isFailed()) self->forgetMediaConnection(failed.get());
    });
    flow->setReceiveHandler([weak = weak_from_this(), weakFlow](ByteView datagram) {
        auto self = weak.lock();
        auto receiving = weakFlow.lock();
        if (self && receiving) self->mediaDatagramArrived(receiving, datagram);
    });
    flow->start(udpRecvQueue_);
}

void HostServer::mediaDatagramArrived(const std::shared_ptr<UdpFlow>& flow, ByteView datagram) {
    if (datagram.empty()) return;
    bool known = false;
    std::shared_ptr<HostSessionInterface> active;
    {
        // The one lock taken per datagram: the stamp and the routing target.
        std::lock_guard guard(stateLock_);
        known = mediaFlows_.touch(flow.get(), monotonicNow());
        active = activeSession_;
    }
    routeMediaDatagram(datagram, flow, active);
    // A flow no longer in the table receives nothing more.
    if (!known) flow->cancel();
}

void HostServer::routeMediaDatagram(ByteView datagram, const std::shared_ptr<UdpFlow>& flow,
                                    const std::shared_ptr<HostSessionInterface>& active) {
    if (active && active->handleIncomingUDP(datagram, flow)) return;
    if (auto reply = MediaProbeReply::probeAck(datagram)) (void)flow->send(*reply);
}

void HostServer::forgetMediaConnection(const UdpFlow* flow) {
    std::lock_guard guard(stateLock_);
    mediaFlows_.remove(flow);
}

void HostServer::pruneIdleMediaConnections() {
    std::vector<std::shared_ptr<UdpFlow>> idle;
    {
        std::lock_guard guard(stateLock_);
        idle = mediaFlows_.pruneIdle(monotonicNow());
    }
    for (const auto& flow : idle) flow->cancel();
}

std::optional<NetworkInterface> HostServer::resolvePhysicalInterface(std::string_view name) const {
    return endpoints_->physicalInterface(name);
}

std::chrono::nanoseconds HostServer::monotonicNow() const {
    return std::chrono::nanoseconds(dependencies_.runtime.clock().monotonicNs());
}

void HostServer::closeDoors() {
    std::vector<std::shared_ptr<UdpFlow>> flows;
    {
        std::lock_guard guard(stateLock_);
        flows = mediaFlows_.takeAll();
    }
    for (const auto& flow : flows) flow->cancel();
    if (punchPeers_) punchPeers_->stop();
    if (usbDoor_) usbDoor_->close();
    if (tcpListener_) tcpListener_->cancel();
    if (udpListener_) udpListener_->cancel();
    if (controlAdvertiser_) controlAdvertiser_->withdraw();
    if (endpoints_) endpoints_->stop();
    if (grace_) grace_->cancel();
    tcpListener_ = nullptr;
    udpListener_ = nullptr;
    controlAdvertiser_ = nullptr;
    boundControlPort_ = 0;
    boundMediaPort_ = 0;
}

}  // namespace orvane
