#include "host/server/USBMuxWatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/common/Check.h"

namespace orvane {

namespace {

using MessageCompletion = std::function<void(std::optional<USBMuxMessage> message)>;

// Reads one daemon message: the 16-byte header, then exactly the body it
// announces. A short read, an end of stream, a length outside the bounds or a
// body that is no dictionary all end as nothing. The pending completion holds
// the connection; cancelling it drops the completion.
void readUSBMuxMessage(const std::shared_ptr<StreamConnection>& connection, MessageCompletion completion) {
    connection->receive(
        USBMuxProtocol::headerSize, USBMuxProtocol::headerSize,
        [connection, completion = std::move(completion)](Bytes header, bool, const std::optional<NetError>&) mutable {
            const auto length = USBMuxProtocol::bodyLength(header);
            if (!length || *length == 0) return completion(std::nullopt);
            connection->receive(*length, *length,
                                [length = *length, completion = std::move(completion)](Bytes body, bool,
                                                                                       const std::optional<NetError>&) {
                                    if (body.size() < length) return completion(std::nullopt);
                                    completion(USBMuxProtocol::parseBody(body));
                                });
        });
}

bool isUSBConnectionType(std::string_view type) {
    constexpr std::string_view usb = "usb";
    return std::ranges::equal(type, usb, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
}

}  // namespace

std::shared_ptr<USBMuxWatcher> USBMuxWatcher::create(Runtime& runtime, Options options) {
    return std::make_shared<USBMuxWatcher>(Passkey{}, runtime, std::move(options));
}

USBMuxWatcher::USBMuxWatcher(Passkey, Runtime& runtime, Options options)
    : runtime_(runtime),
      options_(std::move(options)),
      controlQueue_(runtime.makeQueue("com.vardel.orvane.usbmux.control", QualityOfService::utility)),
      listenQueue_(runtime.makeQueue("com.vardel.orvane.usbmux.listen", QualityOfService::utility)) {
    ORVANE_CHECK(options_.connector) << "the watcher reaches the daemon through its connector";
}

USBMuxWatcher::~USBMuxWatcher() { stop(); }

void USBMuxWatcher::start() {
    auto timer = runtime_.makeTimer(listenQueue_);
    timer->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->listenAttempt();
    });
    {
        std::lock_guard guard(lock_);
        if (isRunning_) return;
        isRunning_ = true;
        listenTimer_ = timer;
    }
    listenQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->listenAttempt();
    });
}

void USBMuxWatcher::stop() {
    Connection listen;
    std::shared_ptr<TimerSource> listenTimer;
    std::map<int64_t, std::shared_ptr<USBMuxChannel>> channels;
    std::map<int64_t, std::shared_ptr<TimerSource>> retries;
    std::map<int64_t, Connection> dials;
    {
        std::lock_guard guard(lock_);
        isRunning_ = false;
        listen = std::exchange(listenConnection_, nullptr);
        listenTimer = std::exchange(listenTimer_, nullptr);
        channels = std::exchange(channelsByDeviceID_, {});
        retries = std::exchange(retryTimers_, {});
        dials = std::exchange(dialConnections_, {});
        attachedUSBDevices_.clear();
        dialingDeviceIDs_.clear();
    }
    if (listenTimer) listenTimer->cancel();
    for (const auto& [device, timer] : retries) timer->cancel();
    // Cancelling ends a pending read at once, and its completion never runs.
    if (listen) listen->cancel();
    for (const auto& [device, connection] : dials) connection->cancel();
    for (const auto& [device, channel] : channels) channel->close(std::string(stoppedReason));
}

// ---- The listen connection, on listenQueue.

void USBMuxWatcher::scheduleListen(std::chrono::milliseconds delay) {
    std::lock_guard guard(lock_);
    if (isRunning_ && listenTimer_) listenTimer_->schedule(delay);
}

void USBMuxWatcher::listenAttempt() {
    {
        std::lock_guard guard(lock_);
        if (!isRunning_) return;
    }
    options_.connector->connect(listenQueue_, [weak = weak_from_this()](auto result) {
        auto self = weak.lock();
        if (!self) return;
        if (!result) return self->scheduleListen(self->options_.params.listenRetryUnreachable);
        self->listenConnected(std::move(*result));
    });
}

void USBMuxWatcher::listenConnected(Connection connection) {
    uint32_t tag = 0;
    {
        std::lock_guard guard(lock_);
        if (!isRunning_) return connection->cancel();
        listenConnection_ = connection;
        tag = nextTag_++;
    }
    connection->setStateHandler([](const NetState&) {});
    connection->start(listenQueue_);
    connection->send(USBMuxProtocol::listenRequest(tag), nullptr);
    readUSBMuxMessage(connection, [weak = weak_from_this(), connection](std::optional<USBMuxMessage> reply) {
        auto self = weak.lock();
        if (!self) return;
        if (!reply || !reply->isSuccessfulResult()) {
            self->dropListen(connection);
            return self->scheduleListen(self->options_.params.listenRetryRefused);
        }
        self->readEvent(connection);
    });
}

void USBMuxWatcher::readEvent(const Connection& connection) {
    readUSBMuxMessage(connection, [weak = weak_from_this(), connection](std::optional<USBMuxMessage> event) {
        auto self = weak.lock();
        if (!self) return;
        if (!event) {
            // The daemon went away (or sent something broken): start over.
            self->dropListen(connection);
            return self->scheduleListen(self->options_.params.listenReconnect);
        }
        self->handleEvent(*event);
        self->readEvent(connection);
    });
}

void USBMuxWatcher::dropListen(const Connection& connection) {
    {
        std::lock_guard guard(lock_);
        if (listenConnection_ == connection) listenConnection_ = nullptr;
    }
    connection->cancel();
}

void USBMuxWatcher::handleEvent(const USBMuxMessage& message) {
    switch (message.kind) {
        case USBMuxMessage::Kind::attached: return deviceAttached(message);
        case USBMuxMessage::Kind::detached: return deviceDetached(message);
        case USBMuxMessage::Kind::result:
        case USBMuxMessage::Kind::other: return;
    }
}

void USBMuxWatcher::deviceAttached(const USBMuxMessage& message) {
    if (!message.deviceID || !message.hasProperties) return;
    // A device the daemon reaches over the network is never dialled.
    if (!isUSBConnectionType(message.connectionType)) return;
    const int64_t device = *message.deviceID;
    bool dialNow = false;
    {
        std::lock_guard guard(lock_);
        if (!isRunning_) return;
        attachedUSBDevices_[device] = message.serialNumber.value_or(fmt::format("usb-{}", device));
        dialNow = !channelsByDeviceID_.contains(device) && !dialingDeviceIDs_.contains(device);
    }
    if (dialNow) scheduleDial(device, options_.params.dialDelay);
}

void USBMuxWatcher::deviceDetached(const USBMuxMessage& message) {
    if (!message.deviceID) return;
    std::shared_ptr<TimerSource> retry;
    std::shared_ptr<USBMuxChannel> channel;
    {
        std::lock_guard guard(lock_);
        attachedUSBDevices_.erase(*message.deviceID);
        dialingDeviceIDs_.erase(*message.deviceID);
        if (auto found = retryTimers_.extract(*message.deviceID)) retry = std::move(found.mapped());
        if (auto found = channelsByDeviceID_.extract(*message.deviceID)) channel = std::move(found.mapped());
    }
    if (retry) retry->cancel();
    if (channel) channel->close(std::string(detachedReason));
}

// ---- Dials, on controlQueue; each tunnel runs on its channel's read queue.

bool USBMuxWatcher::wantsDialLocked(int64_t deviceID) const {
    return isRunning_ && attachedUSBDevices_.contains(deviceID) && !channelsByDeviceID_.contains(deviceID);
}

void USBMuxWatcher::scheduleDial(int64_t deviceID, std::chrono::milliseconds delay) {
    auto timer = runtime_.makeTimer(controlQueue_);
    timer->setHandler([weak = weak_from_this(), deviceID] {
        if (auto self = weak.lock()) self->dial(deviceID);
    });
    std::shared_ptr<TimerSource> replaced;
    {
        std::lock_guard guard(lock_);
        if (!wantsDialLocked(deviceID)) return;
        auto& slot = retryTimers_[deviceID];
        replaced = std::exchange(slot, timer);
    }
    if (replaced) replaced->cancel();
    timer->schedule(delay);
}

void USBMuxWatcher::dial(int64_t deviceID) {
    ORVANE_DCHECK(controlQueue_->isCurrent());
    std::string serial;
    {
        std::lock_guard guard(lock_);
        retryTimers_.erase(deviceID);
        if (!wantsDialLocked(deviceID) || dialingDeviceIDs_.contains(deviceID)) return;
        dialingDeviceIDs_.insert(deviceID);
        serial = attachedUSBDevices_.at(deviceID);
    }
    auto queue = runtime_.makeQueue(fmt::format("com.vardel.orvane.usb.rx.{}", deviceID));
    options_.connector->connect(queue, [weak = weak_from_this(), deviceID, serial, queue](auto result) mutable {
        auto self = weak.lock();
        if (!self) {
            if (result) (*result)->cancel();
            return;
        }
        if (!result) return self->dialFailed(deviceID, self->options_.params.dialRetryUnreachable);
        self->dialConnected(deviceID, std::move(serial), std::move(queue), std::move(*result));
    });
}

void USBMuxWatcher::dialConnected(int64_t deviceID, std::string serial, std::shared_ptr<SerialQueue> queue,
                                  Connection connection) {
    uint32_t tag = 0;
    {
        std::lock_guard guard(lock_);
        if (!isRunning_) return connection->cancel();
        dialConnections_[deviceID] = connection;
        tag = nextTag_++;
    }
    connection->setStateHandler([](const NetState&) {});
    connection->start(queue);
    connection->send(USBMuxProtocol::connectRequest(tag, deviceID, options_.targetPort), nullptr);
    readUSBMuxMessage(connection, [weak = weak_from_this(), deviceID, serial = std::move(serial),
                                   queue = std::move(queue), connection](std::optional<USBMuxMessage> reply) {
        if (auto self = weak.lock()) {
            self->dialAnswered(deviceID, serial, queue, connection, reply && reply->isSuccessfulResult());
        } else {
            connection->cancel();
        }
    });
}

void USBMuxWatcher::dialAnswered(int64_t deviceID, const std::string& serial, const std::shared_ptr<SerialQueue>& queue,
                                 const Connection& connection, bool accepted) {
    {
        std::lock_guard guard(lock_);
        if (auto found = dialConnections_.find(deviceID);
            found != dialConnections_.end() && found->second == connection) {
            dialConnections_.erase(found);
        }
    }
    if (!accepted) {
        connection->cancel();
        return dialFailed(deviceID, options_.params.dialRetryRefused);
    }
    // From here the connection is the tunnel to the device.
    const std::weak_ptr<USBMuxWatcher> weak = weak_from_this();
    auto channel = USBMuxChannel::create(runtime_, {.deviceID = deviceID,
                                                    .serialNumber = serial,
                                                    .connection = connection,
                                                    .readQueue = queue,
                                                    .onPromotedToSession =
                                                        [weak](std::shared_ptr<USBMuxChannel> promoted, Bytes payload) {
                                                            auto self = weak.lock();
                                                            if (self && self->onSessionPromoted)
                                                                self->onSessionPromoted(std::move(promoted), payload);
                                                        },
                                                    .onChannelClosedForWatcher =
                                                        [weak](int64_t device, const USBMuxChannel* closed) {
                                                            if (auto self = weak.lock())
                                                                self->channelClosed(device, closed);
                                                        },
                                                    .params = options_.params.channel});
    bool stored = false;
    {
        std::lock_guard guard(lock_);
        dialingDeviceIDs_.erase(deviceID);
        if (isRunning_ && attachedUSBDevices_.contains(deviceID)) {
            channelsByDeviceID_[deviceID] = channel;
            stored = true;
        }
    }
    if (!stored) return channel->close(std::string(detachedDuringConnectReason));
    if (onLog) onLog(fmt::format("[USB] 已打通有线直连通道 (设备 #{})，等待客户端握手", deviceID));
    channel->start({.hostID = options_.hostID, .hostName = options_.hostName, .hostOS = "macOS"});
}

void USBMuxWatcher::dialFailed(int64_t deviceID, std::optional<std::chrono::milliseconds> retry) {
    {
        std::lock_guard guard(lock_);
        dialingDeviceIDs_.erase(deviceID);
    }
    if (retry) scheduleDial(deviceID, *retry);
}

void USBMuxWatcher::channelClosed(int64_t deviceID, const USBMuxChannel* channel) {
    bool redial = false;
    {
        std::lock_guard guard(lock_);
        if (auto found = channelsByDeviceID_.find(deviceID);
            found != channelsByDeviceID_.end() && found->second.get() == channel) {
            channelsByDeviceID_.erase(found);
        }
        redial = wantsDialLocked(deviceID);
    }
    // The client went away (or failed its handshake) with the cable still in.
    if (redial) scheduleDial(deviceID, options_.params.redialAfterClose);
}

USBMuxWatcher::DebugState USBMuxWatcher::debugState() const {
    std::lock_guard guard(lock_);
    DebugState state{.isRunning = isRunning_,
                     .isListening = listenConnection_ != nullptr,
                     .attachedUSBDevices = attachedUSBDevices_,
                     .dialingDeviceIDs = dialingDeviceIDs_,
                     .nextTag = nextTag_};
    for (const auto& [device, channel] : channelsByDeviceID_) state.channelDevices.insert(device);
    for (const auto& [device, timer] : retryTimers_) state.scheduledDials.insert(device);
    return state;
}

}  // namespace orvane
