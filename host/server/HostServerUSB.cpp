// The USB door's wiring: USBDoor keeps the watcher; the server makes a
// pending session of a channel whose client spoke first.

#include <utility>

#include <fmt/format.h>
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

std::shared_ptr<USBDoor> HostServer::makeUSBDoor() {
    const std::weak_ptr<HostServer> weak = weak_from_this();
    return std::make_shared<USBDoor>(USBDoor::Dependencies{
        .runtime = dependencies_.runtime,
        .queue = serverQueue_,
        .connector = dependencies_.usbMuxConnector,
        .hostID = hostID_,
        .devicePort = options_.usbDevicePort,
        .params = dependencies_.usbParams,
        .log = logSink(),
        .onPromoted =
            [weak](std::shared_ptr<USBMuxChannel> channel, Bytes payload) {
                if (auto server = weak.lock()) {
                    server->promoteUSBChannel(std::move(channel), std::move(payload));
                } else {
                    channel->close(std::string(USBDoor::goneReason));
                }
            },
    });
}

void HostServer::startUSBWatcher() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    usbDoor_->open(endpoints_->hostName());
}

void HostServer::promoteUSBChannel(std::shared_ptr<USBMuxChannel> channel, Bytes initialControlPayload) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    std::string source = fmt::format("usb-{}", channel->deviceID());
    auto session = dependencies_.sessionFactory->makeUSBSession(std::move(channel), sessionContext());
    installSessionCallbacks(session, usbLogTexts(), nullptr);
    admitPendingSession(session, std::move(source));
    // The frame that promoted the channel is the session's first.
    session->startUSB(std::move(initialControlPayload));
}

}  // namespace orvane
