#include "core/reachability/ClientPunchSenders.h"

#include <algorithm>
#include <random>

#include "core/reachability/IPv4PunchUDPSocket.h"

namespace orvane {

namespace {

bool isProbeable(const PunchTarget& target) {
    return target.port != 0 && IPv4PunchUDPSocket::makeSockAddr(target.ip, target.port).has_value();
}

uint32_t systemRandomBelow(uint32_t bound) {
    // The distribution rejects the draws that would bias it.
    static thread_local std::random_device device;
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(device);
}

}  // namespace

// --- Cached-peer prober

std::shared_ptr<CachedPeerProber> CachedPeerProber::start(std::shared_ptr<SerialQueue> queue,
                                                          std::shared_ptr<PunchHitBox> hitBox,
                                                          std::shared_ptr<PunchSocketInterface> socket, Bytes probe,
                                                          PunchTarget peer) {
    auto task = std::shared_ptr<CachedPeerProber>(new CachedPeerProber(queue, std::move(hitBox)));
    task->socket_ = std::move(socket);
    task->probe_ = std::move(probe);
    task->peer_ = std::move(peer);
    queue->async([weak = std::weak_ptr(task)] {
        if (auto self = weak.lock()) self->round(0);
    });
    return task;
}

void CachedPeerProber::round(int index) {
    if (index >= probes || !mayGoOn()) return;
    if (isProbeable(peer_)) (void)socket_->sendRaw(probe_, peer_.ip, peer_.port);
    after(spacing, [this, index] { round(index + 1); });
}

// --- Request republisher

std::shared_ptr<RequestRepublisher> RequestRepublisher::start(std::shared_ptr<SerialQueue> queue,
                                                              std::shared_ptr<PunchHitBox> hitBox,
                                                              std::shared_ptr<PunchOfferBox> offerBox,
                                                              Publication publication) {
    auto task = std::shared_ptr<RequestRepublisher>(new RequestRepublisher(std::move(queue), std::move(hitBox)));
    task->offerBox_ = std::move(offerBox);
    task->publication_ = std::move(publication);
    task->after(firstWait, [raw = task.get()] { raw->publish(false); });
    return task;
}

void RequestRepublisher::publish(bool last) {
    if (!mayGoOn() || offerBox_->hasValue()) return;
    const Publication& p = publication_;
    p.rendezvous->publish(p.request, p.hostID, p.secretKeyBase64, p.baseURL, queue_,
                          [weak = weak_from_this(), last](std::expected<void, SignalError>) {
                              auto self = std::static_pointer_cast<RequestRepublisher>(weak.lock());
                              if (!self || last) return;
                              self->after(secondWait, [raw = self.get()] { raw->publish(true); });
                          });
}

// --- Punch sender

std::shared_ptr<PunchSender> PunchSender::start(std::shared_ptr<SerialQueue> queue, std::shared_ptr<PunchHitBox> hitBox,
                                                std::shared_ptr<PunchSocketInterface> socket, Bytes probe,
                                                Targets targets) {
    auto task = std::shared_ptr<PunchSender>(new PunchSender(queue, std::move(hitBox)));
    task->socket_ = std::move(socket);
    task->probe_ = std::move(probe);
    task->targets_ = std::move(targets);
    queue->async([weak = std::weak_ptr(task)] {
        if (auto self = weak.lock()) self->round(0);
    });
    return task;
}

void PunchSender::round(int k) {
    if (k >= rounds || !mayGoOn()) return;
    const Targets& t = targets_;
    if (t.relay && k >= t.relayStartRound && isProbeable(*t.relay) && t.nonce.size() == 16) {
        (void)socket_->sendViaRelay(probe_, t.relay->ip, t.relay->port, t.nonce);
    }
    for (const PunchTarget& target : t.direct) {
        if (isProbeable(target)) (void)socket_->sendRaw(probe_, target.ip, target.port);
    }
    if (k >= firstLANRound) {
        for (const PunchTarget& target : t.lan) {
            if (isProbeable(target)) (void)socket_->sendRaw(probe_, target.ip, target.port);
        }
    }
    after(spacing, [this, k] { round(k + 1); });
}

// --- Port sweep

std::shared_ptr<PortSweep> PortSweep::start(std::shared_ptr<SerialQueue> queue, std::shared_ptr<PunchHitBox> hitBox,
                                            std::shared_ptr<PunchSocketInterface> socket, Bytes probe,
                                            std::string hostIP, std::set<uint16_t> usedPorts, RandomBelow random) {
    auto task = std::shared_ptr<PortSweep>(new PortSweep(std::move(queue), std::move(hitBox)));
    task->socket_ = std::move(socket);
    task->probe_ = std::move(probe);
    task->hostIP_ = std::move(hostIP);
    task->usedPorts_ = std::move(usedPorts);
    task->random_ = random ? std::move(random) : RandomBelow(&systemRandomBelow);
    task->after(startDelay, [raw = task.get()] { raw->begin(); });
    return task;
}

std::vector<uint16_t> PortSweep::drawPorts(std::set<uint16_t> usedPorts, const RandomBelow& random) {
    constexpr uint32_t span = highestPort - lowestPort + 1;  // 64510
    std::vector<uint16_t> list;
    list.reserve(ports);
    while (list.size() < ports) {
        const auto port = static_cast<uint16_t>(lowestPort + random(span));
        if (usedPorts.insert(port).second) list.push_back(port);
    }
    return list;
}

void PortSweep::begin() {
    if (!mayGoOn()) return;
    list_ = drawPorts(usedPorts_, random_);
    if (!mayGoOn()) return;
    batchFrom(0);
}

void PortSweep::batchFrom(size_t position) {
    const size_t end = std::min(position + batch, list_.size());
    for (size_t i = position; i < end; ++i) {
        if (list_[i] != 0) (void)socket_->sendRaw(probe_, hostIP_, list_[i]);
    }
    after(spacing, [this, end] {
        if (end >= list_.size() || !mayGoOn()) return;
        batchFrom(end);
    });
}

}  // namespace orvane
