// The punch door's wiring: PunchPeers keeps the coordinator and the peers;
// the server makes their sessions, files them and names the active one.

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "host/server/HostServer.h"

namespace orvane {

std::shared_ptr<PunchPeers> HostServer::makePunchPeers() {
    const std::weak_ptr<HostServer> weak = weak_from_this();
    return std::make_shared<PunchPeers>(PunchPeers::Dependencies{
        .makeCoordinator = dependencies_.makePunchCoordinator,
        .hostID = hostID_,
        .punchPort = options_.punchPort,
        .secretKey = secretKeyProvider(),
        .activeSession =
            [weak] {
                auto self = weak.lock();
                return self ? self->activeSession() : nullptr;
            },
        .makeSession = [weak](SingleUDPRawSend send, const PunchDatagram& first, uint16_t mediaPort,
                              PunchPeers::SessionEndHook onEnded) -> std::shared_ptr<HostSessionInterface> {
            auto self = weak.lock();
            if (!self) return nullptr;
            return self->makePunchSession(std::move(send), first, mediaPort, std::move(onEnded));
        },
        .filePending =
            [weak](const std::shared_ptr<HostSessionInterface>& admitted,
                   const std::vector<std::shared_ptr<HostSessionInterface>>& evicted) {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard guard(self->stateLock_);
                self->pendingSessions_.addWithoutTrim(admitted);
                for (const auto& old : evicted) self->pendingSessions_.remove(old->sessionID());
            },
        .log = logSink(),
        .onNATUpdated =
            [weak](const NATMappingSnapshot& snapshot) {
                auto self = weak.lock();
                if (self && self->onNATUpdated) self->onNATUpdated(snapshot);
            },
        .onPeerRemoved =
            [weak] {
                if (auto self = weak.lock()) self->pruneIdleMediaConnections();
            },
    });
}

std::optional<std::string> HostServer::startPunchCoordinator() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    return punchPeers_->start();
}

std::shared_ptr<HostSessionInterface> HostServer::makePunchSession(SingleUDPRawSend send, const PunchDatagram& first,
                                                                   uint16_t mediaPort,
                                                                   PunchPeers::SessionEndHook onEnded) {
    HostSessionContext context = sessionContext();
    context.mediaPort = mediaPort;
    const NetworkPathKind path = first.viaRelay ? NetworkPathKind::encryptedRelay : NetworkPathKind::ipv4Punch;
    auto session = dependencies_.sessionFactory->makeSingleUDPSession(std::move(send), first.ip, path, context);
    const std::string address = fmt::format("{}:{}", first.ip, first.port);
    SessionLogTexts texts{
        .authenticated =
            [address](const std::string& deviceName, NetworkPathKind kind) {
                return fmt::format("设备已通过单 UDP 打洞认证: {} ({}, {})", deviceName, toString(kind), address);
            },
        .disconnected = [](const std::string& reason) { return "单 UDP 打洞客户端已断开: " + reason; },
    };
    installSessionCallbacks(session, std::move(texts), std::move(onEnded));
    return session;
}

}  // namespace orvane
