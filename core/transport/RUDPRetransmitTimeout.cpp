#include "core/transport/RUDPRetransmitTimeout.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

constexpr double nsPerMs = 1'000'000.0;

double sampleMs(double rttMs) { return std::clamp(1.5 * rttMs, 45.0, 160.0); }

}  // namespace

uint64_t RUDPRetransmitTimeout::afterSample(uint64_t currentNs, uint64_t elapsedNs) {
    const double elapsedMs = static_cast<double>(elapsedNs) / nsPerMs;
    if (elapsedMs < 5 || elapsedMs > 500) return currentNs;
    const double next = (3.0 * static_cast<double>(currentNs) + sampleMs(elapsedMs) * nsPerMs) / 4.0;
    return static_cast<uint64_t>(std::floor(next));
}

std::optional<uint64_t> RUDPRetransmitTimeout::fromReportedRtt(double rttMs) {
    if (!std::isfinite(rttMs) || rttMs <= 0) return std::nullopt;
    return static_cast<uint64_t>(sampleMs(rttMs) * nsPerMs);
}

}  // namespace orvane
