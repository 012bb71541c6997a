// The NAT refresh loop: a cheap confirmation of the known mapping every 18 s,
// a full classification over every STUN server at start, when no mapping is
// known, when the confirmation disagrees, and every 33rd round.

#include "core/reachability/HostPunchCoordinator.h"

namespace orvane {

void HostPunchCoordinator::natRound(uint64_t generation, int64_t round) {
    if (!isCurrent(generation)) return;
    const auto& servers = dependencies_.settings.stunServers;
    if (servers.empty()) {
        if (!natOffLogged_) log("[STUN] no STUN servers configured; the NAT mapping is not refreshed");
        natOffLogged_ = true;
        return;
    }
    const NATMappingSnapshot current = natSnapshot();
    std::weak_ptr<HostPunchCoordinator> weak = weak_from_this();
    auto fullProbe = [weak, generation, round, queue = queue_](PunchSocketInterface& socket,
                                                               const std::vector<STUNServer>& all) {
        socket.probeSTUN(all, fullProbeTimeout, [weak, generation, round, queue](NATMappingSnapshot probed) {
            queue->async([weak, generation, round, probed = std::move(probed)] {
                if (auto self = weak.lock()) self->natStore(generation, round, probed);
            });
        });
    };
    if (round % fullProbeEveryRounds == 0 || !current.publicIPv4 || current.publicPort == 0) {
        fullProbe(*dependencies_.socket, servers);
        return;
    }
    dependencies_.socket->probeSingleSTUN(
        servers.front().host, servers.front().port, quickCheckTimeout,
        [weak, generation, round, current, fullProbe, queue = queue_](std::optional<MappedAddress> answer) {
            queue->async([weak, generation, round, current, fullProbe, answer] {
                auto self = weak.lock();
                if (!self) return;
                if (answer && answer->ip == current.publicIPv4 && answer->port == current.publicPort) {
                    NATMappingSnapshot confirmed = current;
                    confirmed.updatedAt = std::chrono::system_clock::time_point(
                        std::chrono::microseconds(self->runtime_.clock().wallUs()));
                    self->natStore(generation, round, confirmed);
                    return;
                }
                fullProbe(*self->dependencies_.socket, self->dependencies_.settings.stunServers);
            });
        });
}

void HostPunchCoordinator::natStore(uint64_t generation, int64_t round, NATMappingSnapshot snapshot) {
    {
        std::lock_guard guard(lock_);
        currentNAT_ = snapshot;
    }
    if (onNATUpdated_) onNATUpdated_(snapshot);
    log("[STUN] IPv4 NAT4=" + snapshot.displaySummary());
    std::weak_ptr<HostPunchCoordinator> weak = weak_from_this();
    queue_->asyncAfter(natRefreshPause, [weak, generation, round] {
        if (auto self = weak.lock()) self->natRound(generation, round + 1);
    });
}

}  // namespace orvane
