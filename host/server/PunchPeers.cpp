#include "host/server/PunchPeers.h"

#include <fmt/format.h>

#include <utility>

#include "core/wire/PacketHeader.h"

namespace orvane {

namespace {

SingleUDPPeerBox::Address addressOf(const PunchDatagram& datagram, const std::string& peerKey) {
    return {.ip = datagram.ip,
            .port = datagram.port,
            .relayToken = datagram.viaRelay ? datagram.relayToken : std::nullopt,
            .peerKey = peerKey};
}

}  // namespace

PunchPeers::PunchPeers(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::optional<std::string> PunchPeers::start() {
    stop();
    if (!dependencies_.makeCoordinator) return std::nullopt;
    const std::weak_ptr<PunchPeers> weak = weak_from_this();
    auto coordinator = dependencies_.makeCoordinator({.hostID = dependencies_.hostID,
                                                      .secretKeyProvider = dependencies_.secretKey,
                                                      .bindPort = dependencies_.punchPort});
    coordinator->setOnNATUpdated([weak](const NATMappingSnapshot& snapshot) {
        if (auto self = weak.lock()) self->dependencies_.onNATUpdated(snapshot);
    });
    coordinator->setOnLog([weak](const std::string& line) {
        if (auto self = weak.lock()) self->dependencies_.log(line);
    });
    coordinator->setOnPeerPunched([weak](const std::string& ip, uint16_t port, bool viaRelay) {
        if (auto self = weak.lock()) {
            self->dependencies_.log(
                fmt::format("[Punch] 客户端 {}:{} IPv4 打洞连通 ({})", ip, port, viaRelay ? "加密中继" : "P2P 直连"));
        }
    });
    coordinator->setOnOrvaneDatagram([weak](const PunchDatagram& datagram) {
        if (auto self = weak.lock()) self->handleDatagram(datagram);
    });
    coordinator->start();
    // The coordinator logged why; the start fails like a taken TCP port.
    if (coordinator->boundPort() == 0) {
        coordinator->stop();
        return fmt::format("bind punch udp port {}: the port cannot be bound", dependencies_.punchPort);
    }
    std::lock_guard guard(lock_);
    coordinator_ = std::move(coordinator);
    return std::nullopt;
}

uint16_t PunchPeers::boundPort() const {
    std::lock_guard guard(lock_);
    return coordinator_ ? coordinator_->boundPort() : 0;
}

void PunchPeers::stop() {
    std::shared_ptr<HostPunchCoordinatorInterface> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(coordinator_, nullptr);
    }
    if (previous) previous->stop();
}

std::vector<std::shared_ptr<HostSessionInterface>> PunchPeers::takeSessions() {
    std::lock_guard guard(lock_);
    return sessions_.takeAll();
}

void PunchPeers::handleDatagram(const PunchDatagram& datagram) {
    const std::string peerKey =
        SingleUDPPeerBox::peerKey(datagram.ip, datagram.port, datagram.viaRelay, datagram.relayToken);
    if (routeToKnownPeer(datagram, peerKey)) return;
    if (routeRoamingPeer(datagram, peerKey)) return;
    if (!PunchSessionTable::opensNewPeer(datagram.bytes)) return;
    admitPeer(datagram, peerKey);
}

bool PunchPeers::routeToKnownPeer(const PunchDatagram& datagram, const std::string& peerKey) {
    std::shared_ptr<HostSessionInterface> known;
    {
        std::lock_guard guard(lock_);
        known = sessions_.sessionFor(peerKey);
    }
    return known && known->handleIncomingSingleUDP(datagram.bytes, nullptr);
}

bool PunchPeers::routeRoamingPeer(const PunchDatagram& datagram, const std::string& peerKey) {
    // Only the active session may roam, and only a sealed datagram that it
    // opens with its key says the peer moved.
    const auto header = PacketHeader::deserialize(datagram.bytes);
    if (!header || !header->flags.contains(PacketFlags::encrypted)) return false;
    auto active = dependencies_.activeSession();
    if (!active) return false;
    std::shared_ptr<SingleUDPPeerBox> box;
    {
        std::lock_guard guard(lock_);
        box = sessions_.boxFor(active->sessionID());
    }
    if (!box) return false;
    const std::weak_ptr<HostSessionInterface> weakSession = active;
    return active->handleIncomingSingleUDP(
        datagram.bytes, [weak = weak_from_this(), weakSession, box, moved = addressOf(datagram, peerKey)] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (self && session) self->migratePeer(box, session, moved);
        });
}

void PunchPeers::admitPeer(const PunchDatagram& datagram, const std::string& peerKey) {
    std::weak_ptr<HostPunchCoordinatorInterface> coordinator;
    uint16_t mediaPort = 0;
    {
        std::lock_guard guard(lock_);
        if (!coordinator_) return;
        coordinator = coordinator_;
        mediaPort = coordinator_->boundPort();
    }
    auto box = std::make_shared<SingleUDPPeerBox>(addressOf(datagram, peerKey));
    SingleUDPRawSend send = [weakBox = std::weak_ptr(box), coordinator](ByteView bytes) {
        auto peer = weakBox.lock();
        auto through = coordinator.lock();
        if (!peer || !through) return false;
        const auto address = peer->address();
        return through->sendRaw(bytes, address.ip, address.port, address.relayToken);
    };
    auto session = dependencies_.makeSession(
        std::move(send), datagram, mediaPort,
        [weak = weak_from_this(), box, peerKey](const std::shared_ptr<HostSessionInterface>& ended) {
            if (auto self = weak.lock()) self->removePeer(ended, box, peerKey);
        });
    if (!session) return;
    const auto active = dependencies_.activeSession();
    std::vector<std::shared_ptr<HostSessionInterface>> evicted;
    {
        std::lock_guard guard(lock_);
        evicted = sessions_.admit(peerKey, session, box, active.get());
    }
    dependencies_.filePending(session, evicted);
    for (const auto& old : evicted) {
        old->close(std::string(limitReason), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    }
    session->start();
    (void)session->handleIncomingSingleUDP(datagram.bytes, nullptr);
}

void PunchPeers::migratePeer(const std::shared_ptr<SingleUDPPeerBox>& box,
                             const std::shared_ptr<HostSessionInterface>& session, SingleUDPPeerBox::Address moved) {
    const std::string newKey = moved.peerKey;
    const std::string oldKey = box->moveTo(std::move(moved)).peerKey;
    {
        std::lock_guard guard(lock_);
        sessions_.roam(oldKey, newKey, session);
    }
    if (oldKey != newKey) dependencies_.log("[Punch] 客户端 5G/NAT 端口无感漫游: " + oldKey + " → " + newKey);
}

void PunchPeers::removePeer(const std::shared_ptr<HostSessionInterface>& session,
                            const std::shared_ptr<SingleUDPPeerBox>& box, const std::string& admissionKey) {
    const std::string currentKey = box->address().peerKey;
    {
        std::lock_guard guard(lock_);
        sessions_.remove(*session, currentKey, admissionKey);
    }
    dependencies_.onPeerRemoved();
}

PunchPeers::DebugState PunchPeers::debugState() const {
    std::lock_guard guard(lock_);
    return {.peerOrder = {sessions_.order().begin(), sessions_.order().end()},
            .peerCount = sessions_.size(),
            .hasCoordinator = coordinator_ != nullptr};
}

}  // namespace orvane
