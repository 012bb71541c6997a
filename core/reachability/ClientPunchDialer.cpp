#include "core/reachability/ClientPunchDialer.h"

#include <algorithm>

namespace orvane {

std::chrono::nanoseconds ClientPunchDialer::offerWait(std::chrono::duration<double> timeout) {
    const auto share = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout * offerWaitShare);
    return std::min<std::chrono::nanoseconds>(share, longestOfferWait);
}

std::chrono::nanoseconds ClientPunchDialer::punchWait(std::chrono::duration<double> timeout,
                                                      std::chrono::nanoseconds elapsed) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout) - elapsed;
    return std::max<std::chrono::nanoseconds>(left, shortestPunchWait);
}

int ClientPunchDialer::relayStartRound(const std::string& clientNatType, const std::string& hostNatType) {
    const int symmetricEnds = (clientNatType == "symmetric") + (hostNatType == "symmetric");
    return symmetricEnds == 2 ? 0 : symmetricEnds == 1 ? 30 : 12;
}

ClientPunchDialer::OfferTargets ClientPunchDialer::targetsFromOffer(const SignalEnvelope& offer,
                                                                    const NATMappingSnapshot& clientNAT) {
    OfferTargets targets;
    if (offer.publicIPv4 && offer.publicPort != 0) {
        const std::string& ip = *offer.publicIPv4;
        targets.direct.push_back({ip, offer.publicPort});
        targets.usedPorts.insert(offer.publicPort);
        if (offer.natType == "symmetric") {
            const int64_t step = std::clamp<int64_t>(offer.portStride, 1, 8);
            const auto add = [&](int64_t port) {
                if (port < 1025 || port > 65534) return;
                if (targets.usedPorts.insert(static_cast<uint16_t>(port)).second) {
                    targets.direct.push_back({ip, static_cast<uint16_t>(port)});
                }
            };
            for (int k = 1; k <= predictedPortsEachSide; ++k) {
                add(offer.publicPort + k * step);
                add(offer.publicPort - k * step);
            }
        }
    }
    if (offer.publicIPv4 && offer.publicIPv4 == clientNAT.publicIPv4 && offer.localIPv4s && offer.localPort != 0) {
        for (const auto& ip : *offer.localIPv4s) targets.lan.push_back({ip, offer.localPort});
    }
    return targets;
}

std::optional<std::string> ClientPunchDialer::relayEndpointText(const std::optional<std::string>& callers,
                                                                const std::optional<std::string>& offers,
                                                                const std::optional<std::string>& records,
                                                                const std::optional<std::string>& fallback) {
    for (const auto* candidate : {&callers, &offers, &records, &fallback}) {
        if (*candidate) return *candidate;
    }
    return std::nullopt;
}

}  // namespace orvane
