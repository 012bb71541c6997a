// Answering one accepted punch request: the offer, the probe rounds from the
// punch port (a sweep over random ports for a symmetric client) and the probes
// through the relay. Every step is a task on the coordinator queue.

#include <random>

#include "core/common/Base64.h"
#include "core/reachability/HostPunchCoordinator.h"
#include "core/reachability/PunchHit.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

constexpr int phaseOneRounds = 8;
constexpr int phaseOneRoundsSymmetric = 3;
constexpr auto phaseOneInterval = 30ms;
constexpr int longRounds = 92;
constexpr auto longRoundInterval = 40ms;
constexpr int neighbourhoodSteps = 16;
constexpr int64_t maxNeighbourStep = 8;
constexpr uint16_t lowestProbedPort = 1025;
constexpr uint16_t highestProbedPort = 65534;
constexpr size_t sweepSize = 1800;
constexpr size_t sweepBatch = 36;
constexpr auto sweepInterval = 25ms;
constexpr int knownPortEveryBatches = 6;
constexpr int maxRelayProbes = 32;

bool isLoopback(const std::string& ip) { return ip.rfind("127.", 0) == 0; }

int64_t wallUs(const std::chrono::system_clock::time_point& time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

}  // namespace

// Probes through the relay beside one answer, until it is cancelled, the
// nonce is punched, or 32 probes went out.
class RelayProber : public std::enable_shared_from_this<RelayProber> {
  public:
    RelayProber(std::weak_ptr<HostPunchCoordinator> owner, bool bothSymmetric, bool oneSymmetric,
                HostPunchCoordinator::RelayAddress fallback, Bytes nonce)
        : owner_(std::move(owner)),
          bothSymmetric_(bothSymmetric),
          oneSymmetric_(oneSymmetric),
          fallback_(std::move(fallback)),
          nonce_(std::move(nonce)) {}

    void start(SerialQueue& queue) {
        if (bothSymmetric_) {
            interval_ = 120ms;
            queue.async([self = shared_from_this()] { self->step(); });
        } else {
            interval_ = 150ms;
            queue.asyncAfter(oneSymmetric_ ? 650ms : 300ms, [self = shared_from_this()] { self->step(); });
        }
    }
    void cancel() { cancelled_ = true; }

  private:
    void step() {
        auto owner = owner_.lock();
        if (cancelled_ || !owner || sent_ >= maxRelayProbes || owner->isNoncePunched(nonce_)) return;
        const Bytes probe = owner->probeDatagram(PacketChannel::probe, nonce_, 0);
        ++sent_;
        if (!probe.empty()) owner->sendThroughRelay(probe, fallback_, nonce_);
        owner->queue_->asyncAfter(interval_, [self = shared_from_this()] { self->step(); });
    }

    const std::weak_ptr<HostPunchCoordinator> owner_;
    const bool bothSymmetric_;
    const bool oneSymmetric_;
    const HostPunchCoordinator::RelayAddress fallback_;
    const Bytes nonce_;
    std::chrono::milliseconds interval_{150};
    int sent_ = 0;
    bool cancelled_ = false;  // on the coordinator queue
};

class PunchAnswer : public std::enable_shared_from_this<PunchAnswer> {
  public:
    PunchAnswer(std::weak_ptr<HostPunchCoordinator> owner, SignalEnvelope request)
        : owner_(std::move(owner)), request_(std::move(request)) {}

    void begin() {
        auto owner = owner_.lock();
        if (!owner) return;
        auto nonce = base64Decode(request_.sessionNonce);
        if (!nonce || nonce->size() != PunchPacketWire::sessionNonceSize) return;
        nonce_ = std::move(*nonce);
        const NATMappingSnapshot nat = owner->natSnapshot();
        const int64_t ageUs = owner->runtime_.clock().wallUs() - wallUs(nat.updatedAt);
        const bool unknown = !nat.publicIPv4 || nat.publicPort == 0;
        if (unknown || ageUs > std::chrono::microseconds(HostPunchCoordinator::answerProbeAge).count()) {
            owner->dependencies_.socket->probeSTUN(
                owner->dependencies_.settings.stunServers, HostPunchCoordinator::fullProbeTimeout,
                [self = shared_from_this(), queue = owner->queue_](NATMappingSnapshot probed) {
                    queue->async([self, probed = std::move(probed)] { self->afterForegroundProbe(probed); });
                });
            return;
        }
        if (ageUs > std::chrono::microseconds(HostPunchCoordinator::backgroundRefreshAge).count()) {
            owner->refreshNATInBackground();
        }
        offerAndPunch(*owner, nat);
    }

  private:
    void afterForegroundProbe(const NATMappingSnapshot& probed) {
        auto owner = owner_.lock();
        if (!owner) return;
        {
            std::lock_guard guard(owner->lock_);
            owner->currentNAT_ = probed;
        }
        if (owner->onNATUpdated_) owner->onNATUpdated_(probed);
        offerAndPunch(*owner, probed);
    }

    void offerAndPunch(HostPunchCoordinator& owner, const NATMappingSnapshot& nat) {
        const auto lan = owner.dependencies_.inspector->currentAllHostAddresses().lanIPv4s;
        std::string base;
        std::optional<std::string> relayHostPort;
        {
            std::lock_guard guard(owner.lock_);
            base = owner.signalBaseURL_;
            relayHostPort = owner.relayHostPort_;
        }
        const SignalEnvelope offer{.type = std::string(SignalEnvelope::punchOfferType),
                                   .sessionNonce = request_.sessionNonce,
                                   .senderID = owner.instanceID_,
                                   .natType = nat.natType,
                                   .publicIPv4 = nat.publicIPv4,
                                   .publicPort = nat.publicPort,
                                   .portStride = nat.portStride,
                                   .localIPv4s = lan,
                                   .localPort = owner.dependencies_.socket->boundPort(),
                                   .relayEndpoint = relayHostPort,
                                   .timestampMs = owner.runtime_.clock().wallMs()};
        // Punching does not depend on the offer arriving: a failure is dropped.
        owner.dependencies_.rendezvous->publish(offer, owner.hostID_, owner.secretKeyProvider_(), base, owner.queue_,
                                                [](std::expected<void, SignalError>) {});
        buildTargets();
        clientSymmetric_ = request_.natType == "symmetric";
        const bool hostSymmetric = nat.natType == "symmetric";
        if (auto relay = owner.resolveRelayEndpoint()) {
            relay_ = std::make_shared<RelayProber>(owner_, hostSymmetric && clientSymmetric_,
                                                   hostSymmetric != clientSymmetric_, *relay, nonce_);
            relay_->start(*owner.queue_);
        }
        owner.log("[Punch] 收到客户端打洞请求 (Host=" + nat.natType + " ↔ Client=" + request_.natType +
                  ")，立即并发 IPv4 UDP 打洞 → " + request_.publicIPv4.value_or("?") + ":" +
                  std::to_string(request_.publicPort));
        phaseOneRounds_ = clientSymmetric_ ? phaseOneRoundsSymmetric : phaseOneRounds;
        wantsSweep_ = clientSymmetric_ && request_.publicIPv4 && !request_.publicIPv4->empty();
        tick();
    }

    void buildTargets() {
        const auto& publicIPv4 = request_.publicIPv4;
        const uint16_t publicPort = request_.publicPort;
        if (publicIPv4 && publicPort != 0) {
            targets_.push_back({*publicIPv4, publicPort});
            usedPorts_.insert(publicPort);
            if (request_.natType == "symmetric") {
                const int64_t step = std::clamp<int64_t>(request_.portStride, 1, maxNeighbourStep);
                for (int k = 1; k <= neighbourhoodSteps; ++k) {
                    for (const int64_t candidate : {publicPort + k * step, publicPort - k * step}) {
                        if (candidate < lowestProbedPort || candidate > highestProbedPort) continue;
                        const auto port = static_cast<uint16_t>(candidate);
                        if (usedPorts_.insert(port).second) targets_.push_back({*publicIPv4, port});
                    }
                }
            }
        }
        if (request_.localIPv4s && request_.localPort != 0) {
            for (const auto& ip : *request_.localIPv4s) targets_.push_back({ip, request_.localPort});
        }
    }

    void drawSweep(HostPunchCoordinator& owner) {
        std::mt19937 generator{std::random_device{}()};
        std::uniform_int_distribution<int> port(lowestProbedPort, highestProbedPort);
        while (sweep_.size() < sweepSize) {
            const auto drawn = static_cast<uint16_t>(port(generator));
            if (usedPorts_.insert(drawn).second) sweep_.push_back(drawn);
        }
        sweepDrawn_ = true;
        owner.log("[Punch] 客户端为随机对称 NAT4，启动高速生日悖论多端口碰撞打孔 (1800 随机口，命中即停)");
    }

    void sendProbe(HostPunchCoordinator& owner, const std::string& ip, uint16_t port) {
        const Bytes probe = owner.probeDatagram(PacketChannel::probe, nonce_, 0);
        if (!probe.empty()) owner.dependencies_.socket->sendRaw(probe, ip, port);
    }

    void after(HostPunchCoordinator& owner, std::chrono::milliseconds delay) {
        owner.queue_->asyncAfter(delay, [self = shared_from_this()] { self->tick(); });
    }

    void tick() {
        auto owner = owner_.lock();
        if (owner && round_ >= phaseOneRounds_ && wantsSweep_ && !sweepDrawn_) drawSweep(*owner);
        if (!owner || owner->isNoncePunched(nonce_)) return finish();
        if (round_ < phaseOneRounds_) {
            for (const auto& target : targets_) sendProbe(*owner, target.ip, target.port);
            ++round_;
            return after(*owner, phaseOneInterval);
        }
        if (wantsSweep_) {
            if (sweepPosition_ >= sweep_.size()) return finish();
            const size_t end = std::min(sweepPosition_ + sweepBatch, sweep_.size());
            // Random ports of a loopback address belong to other programs of this machine.
            if (!isLoopback(*request_.publicIPv4)) {
                for (size_t i = sweepPosition_; i < end; ++i) sendProbe(*owner, *request_.publicIPv4, sweep_[i]);
            }
            sweepPosition_ = end;
            ++batches_;
            if (batches_ % knownPortEveryBatches == 0 && request_.publicPort != 0) {
                sendProbe(*owner, *request_.publicIPv4, request_.publicPort);
            }
            return after(*owner, sweepInterval);
        }
        if (longRound_ < longRounds) {
            for (const auto& target : targets_) sendProbe(*owner, target.ip, target.port);
            ++longRound_;
            return after(*owner, longRoundInterval);
        }
        finish();
    }

    void finish() {
        if (relay_) relay_->cancel();
        relay_.reset();
    }

    const std::weak_ptr<HostPunchCoordinator> owner_;
    const SignalEnvelope request_;
    Bytes nonce_;
    std::vector<PunchTarget> targets_;
    std::set<uint16_t> usedPorts_;
    std::vector<uint16_t> sweep_;
    std::shared_ptr<RelayProber> relay_;
    bool clientSymmetric_ = false;
    bool wantsSweep_ = false;
    bool sweepDrawn_ = false;
    int phaseOneRounds_ = phaseOneRounds;
    int round_ = 0;
    int longRound_ = 0;
    size_t sweepPosition_ = 0;
    int batches_ = 0;
};

void HostPunchCoordinator::startAnswer(const SignalEnvelope& request) {
    auto answer = std::make_shared<PunchAnswer>(weak_from_this(), request);
    queue_->async([answer] { answer->begin(); });
}

void HostPunchCoordinator::refreshNATInBackground() {
    std::weak_ptr<HostPunchCoordinator> weak = weak_from_this();
    dependencies_.socket->probeSTUN(dependencies_.settings.stunServers, fullProbeTimeout,
                                    [weak, queue = queue_](NATMappingSnapshot probed) {
                                        queue->async([weak, probed = std::move(probed)] {
                                            auto self = weak.lock();
                                            if (!self || !probed.publicIPv4 || probed.publicPort == 0) return;
                                            {
                                                std::lock_guard guard(self->lock_);
                                                self->currentNAT_ = probed;
                                            }
                                            if (self->onNATUpdated_) self->onNATUpdated_(probed);
                                        });
                                    });
}

}  // namespace orvane
