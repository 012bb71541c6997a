#include "host/server/ControlDoor.h"

#include <utility>

namespace orvane {

ControlDoor::ControlDoor(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::optional<NetError> ControlDoor::open(const std::function<ServiceRecord(uint16_t boundPort)>& advert) {
    auto made = dependencies_.network.makeTcpListener(
        {.port = dependencies_.port, .noDelay = true, .keepAlive = keepAlive, .reuseAddress = true});
    if (!made) return made.error();
    auto listener = std::move(*made);
    listener->setStateHandler([weak = weak_from_this()](const NetState& state) {
        auto self = weak.lock();
        if (self && state.isFailed()) self->dependencies_.onFailed(state.error);
    });
    listener->setNewConnectionHandler([weak = weak_from_this()](std::shared_ptr<StreamConnection> connection) {
        if (auto self = weak.lock()) {
            self->dependencies_.onConnection(std::move(connection));
        } else {
            connection->cancel();
        }
    });
    listener->start(dependencies_.queue);
    boundPort_ = listener->boundPort();

    if (advertiser_) advertiser_->withdraw();
    advertiser_ = dependencies_.network.makeServiceAdvertiser();
    advertiser_->advertise(advert(listener->boundPort()));
    if (listener_) listener_->cancel();
    listener_ = std::move(listener);
    return std::nullopt;
}

void ControlDoor::close() {
    if (listener_) listener_->cancel();
    if (advertiser_) advertiser_->withdraw();
    listener_ = nullptr;
    advertiser_ = nullptr;
    boundPort_ = 0;
}

}  // namespace orvane
