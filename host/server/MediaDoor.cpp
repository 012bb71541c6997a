#include "host/server/MediaDoor.h"

#include <algorithm>
#include <utility>

namespace orvane {

MediaDoor::MediaDoor(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::optional<NetError> MediaDoor::open() {
    auto made = dependencies_.network.makeUdpListener({.port = dependencies_.port, .reuseAddress = true});
    if (!made) return made.error();
    auto listener = std::move(*made);
    listener->setStateHandler([weak = weak_from_this()](const NetState& state) {
        auto self = weak.lock();
        if (self && state.isFailed()) self->dependencies_.log("UDP 监听错误: " + message(state.error));
    });
    listener->setNewFlowHandler([weak = weak_from_this()](std::shared_ptr<UdpFlow> flow) {
        if (auto self = weak.lock()) {
            self->accept(std::move(flow));
        } else {
            flow->cancel();
        }
    });
    listener->start(dependencies_.listenQueue);
    boundPort_ = listener->boundPort();
    if (listener_) listener_->cancel();
    listener_ = std::move(listener);
    return std::nullopt;
}

void MediaDoor::close() {
    for (const auto& flow : takeFlows()) flow->cancel();
    if (listener_) listener_->cancel();
    listener_ = nullptr;
    boundPort_ = 0;
}

std::vector<std::shared_ptr<UdpFlow>> MediaDoor::takeFlows() {
    std::lock_guard guard(lock_);
    return flows_.takeAll();
}

void MediaDoor::accept(std::shared_ptr<UdpFlow> flow) {
    std::vector<std::shared_ptr<UdpFlow>> evicted;
    {
        std::lock_guard guard(lock_);
        evicted = flows_.admit(flow, now());
    }
    // Cancelling is silent, so an evicted flow never comes back through the
    // failure path below.
    drop(evicted);
    if (std::ranges::find(evicted, flow) != evicted.end()) return;

    const std::weak_ptr<UdpFlow> weakFlow = flow;
    flow->setStateHandler([weak = weak_from_this(), weakFlow](const NetState& state) {
        auto self = weak.lock();
        auto failed = weakFlow.lock();
        if (self && failed && state.isFailed()) self->forget(failed);
    });
    flow->setReceiveHandler([weak = weak_from_this(), weakFlow](ByteView datagram) {
        auto self = weak.lock();
        auto receiving = weakFlow.lock();
        if (self && receiving) self->arrived(receiving, datagram);
    });
    flow->start(dependencies_.flowQueue);
}

void MediaDoor::arrived(const std::shared_ptr<UdpFlow>& flow, ByteView datagram) {
    if (datagram.empty()) return;
    bool known = false;
    {
        std::lock_guard guard(lock_);
        known = flows_.touch(flow.get(), now());
    }
    const bool vouched = dependencies_.route(datagram, flow);
    // A flow no longer in the table receives nothing more.
    if (!known) return drop({flow});
    if (vouched) {
        std::lock_guard guard(lock_);
        flows_.vouch(flow.get(), now());
    }
}

void MediaDoor::forget(const std::shared_ptr<UdpFlow>& flow) {
    {
        std::lock_guard guard(lock_);
        flows_.remove(flow.get());
    }
    if (dependencies_.dropped) dependencies_.dropped(flow);
}

void MediaDoor::drop(const std::vector<std::shared_ptr<UdpFlow>>& flows) const {
    for (const auto& flow : flows) {
        flow->cancel();
        if (dependencies_.dropped) dependencies_.dropped(flow);
    }
}

void MediaDoor::pruneIdle() {
    std::vector<std::shared_ptr<UdpFlow>> idle;
    {
        std::lock_guard guard(lock_);
        idle = flows_.pruneIdle(now());
    }
    drop(idle);
}

size_t MediaDoor::flowCount() const {
    std::lock_guard guard(lock_);
    return flows_.size();
}

std::chrono::nanoseconds MediaDoor::now() const { return std::chrono::nanoseconds(dependencies_.clock.monotonicNs()); }

}  // namespace orvane
