#include "core/transport/ThermalGovernorPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

std::string_view label(OVThermalPressure pressure) {
    switch (pressure) {
        case OVThermalPressure::nominal: return "nominal";
        case OVThermalPressure::fair: return "fair";
        case OVThermalPressure::serious: return "serious";
        case OVThermalPressure::critical: return "critical";
    }
    return "";
}

std::optional<OVThermalPressure> thermalPressureFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<OVThermalPressure>(rawValue);
}

ThermalDerating ThermalGovernorPolicy::derating(OVThermalPressure pressure) {
    switch (pressure) {
        case OVThermalPressure::nominal: return ThermalDerating::none;
        case OVThermalPressure::fair: return {.hudRefreshHz = 1.0, .suspendDecorativeAnimation = true};
        case OVThermalPressure::serious:
            return {.fpsCap = 45,
                    .bitrateScale = 0.8,
                    .disableCAS = true,
                    .disableLoupe = true,
                    .hudRefreshHz = 1.0,
                    .suspendDecorativeAnimation = true,
                    .requestHostFPSClamp = true};
        case OVThermalPressure::critical:
            return {.fpsCap = 30,
                    .bitrateScale = 0.6,
                    .disableCAS = true,
                    .disableLoupe = true,
                    .hudRefreshHz = 0.5,
                    .suspendDecorativeAnimation = true,
                    .requestHostFPSClamp = true};
    }
    return ThermalDerating::none;
}

int ThermalGovernorPolicy::cappedFPS(int baseFPS, const ThermalDerating& derating) {
    const int base = std::max(baseFPS, minimumFPS);
    if (derating.fpsCap <= 0) return base;
    return std::max(std::min(derating.fpsCap, base), minimumFPS);
}

int ThermalGovernorPolicy::scaledBitrateKbps(int baseKbps, const ThermalDerating& derating) {
    const int base = std::max(baseKbps, minimumBitrateKbps);
    const double scale = std::isnan(derating.bitrateScale) ? 1.0 : std::clamp(derating.bitrateScale, 0.1, 1.0);
    // scale ≤ 1, so the product stays within int and converts safely.
    const auto scaled = static_cast<int>(std::round(scale * base));
    return std::max(scaled, minimumBitrateKbps);
}

ThermalGovernorStateMachine::ThermalGovernorStateMachine(OVThermalPressure initial, double recoveryHoldSeconds,
                                                         double nowSeconds)
    : applied_(initial), raw_(initial), recoveryHoldSeconds_(recoveryHoldSeconds > 0 ? recoveryHoldSeconds : 0) {
    apply(initial, nowSeconds);
}

OVThermalPressure ThermalGovernorStateMachine::update(OVThermalPressure raw, double nowSeconds) {
    raw_ = raw;
    if (raw > applied_) {
        apply(raw, nowSeconds);
    } else if (raw < applied_) {
        // Written as "not yet" so that an unknown time never blocks recovery.
        const bool holding = nowSeconds - lastChangeTime_ < recoveryHoldSeconds_;
        if (!holding) apply(raw, nowSeconds);
    }
    return applied_;
}

void ThermalGovernorStateMachine::apply(OVThermalPressure level, double nowSeconds) {
    applied_ = level;
    lastChangeTime_ = std::isfinite(nowSeconds) ? nowSeconds : -std::numeric_limits<double>::infinity();
}

}  // namespace orvane
