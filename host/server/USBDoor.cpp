#include "host/server/USBDoor.h"

#include <utility>

namespace orvane {

USBDoor::USBDoor(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

void USBDoor::open(std::string hostName) {
    close();
    if (!dependencies_.connector) return;
    auto watcher = USBMuxWatcher::create(dependencies_.runtime, {.hostID = dependencies_.hostID,
                                                                 .hostName = std::move(hostName),
                                                                 .targetPort = dependencies_.devicePort,
                                                                 .connector = dependencies_.connector,
                                                                 .params = dependencies_.params});
    watcher->onLog = [weak = weak_from_this()](const std::string& line) {
        if (auto self = weak.lock()) self->dependencies_.log(line);
    };
    watcher->onSessionPromoted = [weak = weak_from_this()](std::shared_ptr<USBMuxChannel> channel, Bytes payload) {
        auto self = weak.lock();
        if (!self) return channel->close(std::string(goneReason));
        self->dependencies_.queue->async([weak, channel = std::move(channel), payload = std::move(payload)]() mutable {
            if (auto door = weak.lock()) {
                door->promoted(std::move(channel), std::move(payload));
            } else {
                channel->close(std::string(goneReason));
            }
        });
    };
    watcher->start();
    watcher_ = std::move(watcher);
}

void USBDoor::close() {
    if (watcher_) watcher_->stop();
    watcher_ = nullptr;
}

void USBDoor::promoted(std::shared_ptr<USBMuxChannel> channel, Bytes payload) {
    if (!dependencies_.onPromoted) return channel->close(std::string(goneReason));
    dependencies_.onPromoted(std::move(channel), std::move(payload));
}

}  // namespace orvane
