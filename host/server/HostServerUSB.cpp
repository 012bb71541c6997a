// The USB door: the watcher of the USB daemon, and the promotion of a channel
// whose client spoke first into a pending session.

#include <utility>

#include "core/common/Check.h"
#include "host/server/HostServer.h"

namespace orvane {

HostServer::SessionLogTexts HostServer::usbLogTexts() {
    return {
        .authenticated = [](const std::string& deviceName,
                            NetworkPathKind) { return "设备已通过 USB 数据线直连认证: " + deviceName; },
        .disconnected = [](const std::string& reason) { return "[USB] 有线客户端已断开: " + reason; },
    };
}

void HostServer::startUSBWatcher() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    if (usbMuxWatcher_) usbMuxWatcher_->stop();
    usbMuxWatcher_ = nullptr;
    if (!dependencies_.usbMuxConnector) return;
    std::string name;
    {
        std::lock_guard guard(stateLock_);
        name = hostName_;
    }
    auto watcher = USBMuxWatcher::create(dependencies_.runtime, {.hostID = hostID_,
                                                                 .hostName = std::move(name),
                                                                 .targetPort = options_.usbDevicePort,
                                                                 .connector = dependencies_.usbMuxConnector,
                                                                 .params = dependencies_.usbParams});
    watcher->onLog = [weak = weak_from_this()](const std::string& line) {
        if (auto self = weak.lock()) self->log(line);
    };
    watcher->onSessionPromoted = [weak = weak_from_this()](std::shared_ptr<USBMuxChannel> channel, Bytes payload) {
        auto self = weak.lock();
        if (!self) return channel->close("Host server gone");
        self->serverQueue_->async([weak, channel = std::move(channel), payload = std::move(payload)]() mutable {
            if (auto server = weak.lock()) {
                server->promoteUSBChannel(std::move(channel), std::move(payload));
            } else {
                channel->close("Host server gone");
            }
        });
    };
    watcher->start();
    usbMuxWatcher_ = std::move(watcher);
}

void HostServer::promoteUSBChannel(std::shared_ptr<USBMuxChannel> channel, Bytes initialControlPayload) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    auto session = dependencies_.sessionFactory->makeUSBSession(std::move(channel), sessionContext());
    installSessionCallbacks(session, usbLogTexts(), nullptr);
    admitPendingSession(session);
    // The frame that promoted the channel is the session's first.
    session->startUSB(std::move(initialControlPayload));
}

}  // namespace orvane
