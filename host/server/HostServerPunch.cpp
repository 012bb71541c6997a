// The punch door: the punch coordinator on UDP 9472, the routing of its
// datagrams to single-UDP sessions, the admission of new peers, and roaming.

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "core/wire/PacketHeader.h"
#include "host/server/HostServer.h"

namespace orvane {

namespace {

constexpr std::string_view punchLimitReason = "Punch session limit exceeded";

}  // namespace

std::optional<std::string> HostServer::startPunchCoordinator() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    std::shared_ptr<HostPunchCoordinatorInterface> previous;
    {
        std::lock_guard guard(stateLock_);
        previous = std::exchange(punchCoordinator_, nullptr);
    }
    if (previous) previous->stop();
    if (!dependencies_.makePunchCoordinator) return std::nullopt;
    const std::weak_ptr<HostServer> weak = weak_from_this();
    auto coordinator = dependencies_.makePunchCoordinator({.hostID = hostID_,
                                                           .secretKeyProvider =
                                                               [weak] {
                                                                   auto self = weak.lock();
                                                                   if (!self) return std::string();
                                                                   std::lock_guard guard(self->stateLock_);
                                                                   return self->secretKeyBase64_;
                                                               },
                                                           .bindPort = options_.punchPort});
    coordinator->setOnNATUpdated([weak](const NATMappingSnapshot& snapshot) {
        auto self = weak.lock();
        if (self && self->onNATUpdated) self->onNATUpdated(snapshot);
    });
    coordinator->setOnLog([weak](const std::string& line) {
        if (auto self = weak.lock()) self->log(line);
    });
    coordinator->setOnPeerPunched([weak](const std::string& ip, uint16_t port, bool viaRelay) {
        if (auto self = weak.lock()) {
            self->log(
                fmt::format("[Punch] 客户端 {}:{} IPv4 打洞连通 ({})", ip, port, viaRelay ? "加密中继" : "P2P 直连"));
        }
    });
    coordinator->setOnOrvaneDatagram([weak](const PunchDatagram& datagram) {
        if (auto self = weak.lock()) self->handlePunchDatagram(datagram);
    });
    coordinator->start();
    // The coordinator logged why; the start fails like a taken TCP port.
    if (coordinator->boundPort() == 0) {
        coordinator->stop();
        return fmt::format("bind punch udp port {}: the port cannot be bound", options_.punchPort);
    }
    std::lock_guard guard(stateLock_);
    punchCoordinator_ = std::move(coordinator);
    return std::nullopt;
}

void HostServer::handlePunchDatagram(const PunchDatagram& datagram) {
    const std::string peerKey =
        SingleUDPPeerBox::peerKey(datagram.ip, datagram.port, datagram.viaRelay, datagram.relayToken);
    if (routeToKnownPeer(datagram, peerKey)) return;
    if (routeRoamingPeer(datagram, peerKey)) return;
    if (!PunchSessionTable::opensNewPeer(datagram.bytes)) return;
    admitSingleUDPPeer(datagram, peerKey);
}

bool HostServer::routeToKnownPeer(const PunchDatagram& datagram, const std::string& peerKey) {
    std::shared_ptr<HostSessionInterface> known;
    {
        std::lock_guard guard(stateLock_);
        known = punchSessions_.sessionFor(peerKey);
    }
    return known && known->handleIncomingSingleUDP(datagram.bytes, nullptr);
}

bool HostServer::routeRoamingPeer(const PunchDatagram& datagram, const std::string& peerKey) {
    // Only the active session may roam, and only a sealed datagram that it
    // opens with its key says the peer moved.
    const auto header = PacketHeader::deserialize(datagram.bytes);
    if (!header || !header->flags.contains(PacketFlags::encrypted)) return false;
    std::shared_ptr<HostSessionInterface> active;
    std::shared_ptr<SingleUDPPeerBox> box;
    {
        std::lock_guard guard(stateLock_);
        active = activeSession_;
        if (active) box = punchSessions_.boxFor(active->sessionID());
    }
    if (!active || !box) return false;
    SingleUDPPeerBox::Address moved{.ip = datagram.ip,
                                    .port = datagram.port,
                                    .relayToken = datagram.viaRelay ? datagram.relayToken : std::nullopt,
                                    .peerKey = peerKey};
    const std::weak_ptr<HostSessionInterface> weakSession = active;
    return active->handleIncomingSingleUDP(datagram.bytes,
                                           [weak = weak_from_this(), weakSession, box, moved = std::move(moved)] {
                                               auto self = weak.lock();
                                               auto session = weakSession.lock();
                                               if (self && session) self->migrateSingleUDPPeer(box, session, moved);
                                           });
}

void HostServer::admitSingleUDPPeer(const PunchDatagram& datagram, const std::string& peerKey) {
    std::weak_ptr<HostPunchCoordinatorInterface> coordinator;
    uint16_t mediaPort = 0;
    {
        std::lock_guard guard(stateLock_);
        if (!punchCoordinator_) return;
        coordinator = punchCoordinator_;
        mediaPort = punchCoordinator_->boundPort();
    }
    auto box = std::make_shared<SingleUDPPeerBox>(
        SingleUDPPeerBox::Address{.ip = datagram.ip,
                                  .port = datagram.port,
                                  .relayToken = datagram.viaRelay ? datagram.relayToken : std::nullopt,
                                  .peerKey = peerKey});
    SingleUDPRawSend send = [weakBox = std::weak_ptr(box), coordinator](ByteView bytes) {
        auto peer = weakBox.lock();
        auto through = coordinator.lock();
        if (!peer || !through) return false;
        const auto address = peer->address();
        return through->sendRaw(bytes, address.ip, address.port, address.relayToken);
    };
    HostSessionContext context = sessionContext();
    context.mediaPort = mediaPort;
    const NetworkPathKind path = datagram.viaRelay ? NetworkPathKind::encryptedRelay : NetworkPathKind::ipv4Punch;
    auto session = dependencies_.sessionFactory->makeSingleUDPSession(std::move(send), datagram.ip, path, context);
    const std::string address = fmt::format("{}:{}", datagram.ip, datagram.port);
    SessionLogTexts texts{
        .authenticated =
            [address](const std::string& deviceName, NetworkPathKind kind) {
                return fmt::format("设备已通过单 UDP 打洞认证: {} ({}, {})", deviceName, toString(kind), address);
            },
        .disconnected = [](const std::string& reason) { return "单 UDP 打洞客户端已断开: " + reason; },
    };
    installSessionCallbacks(
        session, std::move(texts),
        [weak = weak_from_this(), box, peerKey](const std::shared_ptr<HostSessionInterface>& ended) {
            if (auto self = weak.lock()) self->removeSingleUDPPeer(ended, box, peerKey);
        });
    std::vector<std::shared_ptr<HostSessionInterface>> evicted;
    {
        std::lock_guard guard(stateLock_);
        evicted = punchSessions_.admit(peerKey, session, box, activeSession_.get());
        pendingSessions_.addWithoutTrim(session);
        for (const auto& old : evicted) pendingSessions_.remove(old->sessionID());
    }
    for (const auto& old : evicted) {
        old->close(std::string(punchLimitReason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    }
    session->start();
    (void)session->handleIncomingSingleUDP(datagram.bytes, nullptr);
}

void HostServer::migrateSingleUDPPeer(const std::shared_ptr<SingleUDPPeerBox>& box,
                                      const std::shared_ptr<HostSessionInterface>& session,
                                      SingleUDPPeerBox::Address moved) {
    const std::string newKey = moved.peerKey;
    const std::string oldKey = box->moveTo(std::move(moved)).peerKey;
    {
        std::lock_guard guard(stateLock_);
        punchSessions_.roam(oldKey, newKey, session);
    }
    if (oldKey != newKey) log("[Punch] 客户端 5G/NAT 端口无感漫游: " + oldKey + " → " + newKey);
}

void HostServer::removeSingleUDPPeer(const std::shared_ptr<HostSessionInterface>& session,
                                     const std::shared_ptr<SingleUDPPeerBox>& box, const std::string& admissionKey) {
    const std::string currentKey = box->address().peerKey;
    {
        std::lock_guard guard(stateLock_);
        punchSessions_.remove(*session, currentKey, admissionKey);
    }
    pruneIdleMediaConnections();
}

}  // namespace orvane
