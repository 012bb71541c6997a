#include "core/transport/AdaptiveBitrateController.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// Smallest bitrate any bound may name: below it video is unwatchable.
constexpr int absoluteMinBitrateKbps = 500;

// Clients report RTT as missing (NaN) before their first ping; 20 ms is a
// typical LAN value that neither cuts nor ramps hard.
constexpr double unknownRttMs = 20.0;

// Moves `current` toward `target`, quickly up and slowly down.
double approach(double current, double target, double upRate, double downRate) {
    return current + (target - current) * (target > current ? upRate : downRate);
}

}  // namespace

std::optional<double> AdaptiveBitrateController::usableNonNegative(double value) {
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

std::optional<double> AdaptiveBitrateController::usableFraction(double value) {
    return usableNonNegative(value).transform([](double fraction) { return std::min(fraction, 1.0); });
}

AdaptiveBitrateController::AdaptiveBitrateController(int minBitrateKbps, int maxBitrateKbps, int initialBitrateKbps,
                                                     bool lowLatencyWAN)
    : fecRatio_(lowLatencyWAN ? 0 : 0.05), lowLatencyWAN_(lowLatencyWAN) {
    minBitrateKbps_ = std::max(minBitrateKbps, absoluteMinBitrateKbps);
    maxBitrateKbps_ = std::max(maxBitrateKbps, minBitrateKbps_);
    bitrateKbps_ = std::clamp<double>(initialBitrateKbps, minBitrateKbps_, maxBitrateKbps_);
}

void AdaptiveBitrateController::updateBounds(int minBitrateKbps, int maxBitrateKbps) {
    std::lock_guard guard(lock_);
    minBitrateKbps_ = std::max(minBitrateKbps, absoluteMinBitrateKbps);
    maxBitrateKbps_ = std::max(maxBitrateKbps, minBitrateKbps_);
    bitrateKbps_ = std::clamp<double>(bitrateKbps_, minBitrateKbps_, maxBitrateKbps_);
    lanPreRampBudgetKbps_ = 0;
    lanTicksSinceRamp_ = lanNeverRamped;
    lanLossCeilingKbps_.reset();
    lanCeilingHoldRemainingSec_ = 0;
}

int AdaptiveBitrateController::currentBitrateKbps() const {
    std::lock_guard guard(lock_);
    return roundedBitrate(bitrateKbps_);
}

double AdaptiveBitrateController::currentFecRatio() const {
    std::lock_guard guard(lock_);
    return fecRatio_;
}

double AdaptiveBitrateController::currentLanPFrameFecRatio() const {
    std::lock_guard guard(lock_);
    return lanPFecActive_ ? lanPFrameFecActiveRatio : 0;
}

int AdaptiveBitrateController::roundedBitrate(double kbps) const {
    // Half away from zero; anything past the 64-bit range (or NaN) counts as
    // the largest value, which the clamp then turns into the maximum.
    const double rounded = std::round(kbps);
    const bool representable = rounded > -9.2e18 && rounded < 9.2e18;
    const int64_t whole = representable ? static_cast<int64_t>(rounded) : INT64_MAX;
    return static_cast<int>(std::clamp<int64_t>(whole, minBitrateKbps_, maxBitrateKbps_));
}

void AdaptiveBitrateController::cut(double factor) {
    bitrateKbps_ = std::max(factor * bitrateKbps_, static_cast<double>(minBitrateKbps_));
}

void AdaptiveBitrateController::ramp(double growthPerSecond, double addKbpsPerSecond, double dt) {
    bitrateKbps_ = std::min((1 + growthPerSecond * dt) * bitrateKbps_ + addKbpsPerSecond * dt,
                            static_cast<double>(maxBitrateKbps_));
}

BitrateDecision AdaptiveBitrateController::onFeedback(double rttMs, double lossRate, double jitterMs,
                                                      double actualSendKbps, uint64_t nowNs) {
    std::lock_guard guard(lock_);
    const double rtt = std::isfinite(rttMs) ? rttMs : unknownRttMs;
    const double loss = usableFraction(lossRate).value_or(0);
    const double jitter = usableNonNegative(jitterMs).value_or(0);
    const double dt = elapsedSeconds(nowNs);
    const double r = std::max(rtt, 0.1);
    updateRtt(r);
    smoothedLossRate_ = 0.6 * smoothedLossRate_ + 0.4 * loss;
    if (lowLatencyWAN_) {
        wideAreaBitrateStep(r, loss, actualSendKbps, dt);
        wideAreaFecStep(loss, dt);
    } else {
        localBitrateStep(r, loss, jitter, dt);
        localFecStep(r, loss, jitter);
    }
    return {.targetBitrateKbps = roundedBitrate(bitrateKbps_),
            .recommendedFecRatio = fecRatio_,
            .shouldRequestKeyframe = smoothedLossRate_ > 0.08 && loss > 0.12};
}

double AdaptiveBitrateController::elapsedSeconds(uint64_t nowNs) {
    // Reports arrive about twice a second; a burst of close reports must not
    // freeze the ramp, and a long silence must not make it leap.
    double dt = 0.5;
    if (lastFeedbackMonotonicNs_ && nowNs > *lastFeedbackMonotonicNs_) {
        const double d = static_cast<double>(nowNs - *lastFeedbackMonotonicNs_) / 1e9;
        if (d < 0.05)
            dt = 0.5;
        else if (d < 0.25)
            dt = 0.25;
        else
            dt = std::min(d, 2.0);
    }
    lastFeedbackMonotonicNs_ = nowNs;
    return dt;
}

void AdaptiveBitrateController::updateRtt(double r) {
    const double cap = lowLatencyWAN_ ? 160.0 : 50.0;
    if (!baselineRttMs_ || !smoothedRttMs_) {
        baselineRttMs_ = std::min(cap, r);
        smoothedRttMs_ = r;
        return;
    }
    const double smoothed = 0.3 * r + 0.7 * *smoothedRttMs_;
    smoothedRttMs_ = smoothed;
    double& baseline = *baselineRttMs_;
    if (r < baseline) {
        baseline = lowLatencyWAN_ ? std::min(baseline + 0.25 * (r - baseline), 160.0) : std::min(50.0, r);
    } else {
        const double k = lowLatencyWAN_ ? 0.05 : 0.01;
        baseline = std::min(baseline + k * (std::min(smoothed, cap) - baseline), cap);
    }
}

void AdaptiveBitrateController::localBitrateStep(double r, double loss, double jitter, double dt) {
    const double queueMs = std::max(r - *baselineRttMs_, 0.0);
    if (loss > 0.03) {
        const double factor = 0.8 - loss < 0.5 ? 0.5 : (r >= 220 ? std::min(0.55, 0.8 - loss) : 0.8 - loss);
        cut(factor);
    } else if (r >= 220) {
        cut(0.55);
    } else if (r >= 120) {
        cut(0.78);
    } else if (queueMs > 45 || (jitter > 25 && (loss >= 0.005 || queueMs >= 12))) {
        cut(0.8);
    } else if (loss >= 0.005 || queueMs >= 12 || jitter > 12) {
        if (loss >= 0.015 || queueMs >= 25) cut(0.95);
    } else {
        ramp(0.08, 250, dt);
    }
}

void AdaptiveBitrateController::localFecStep(double r, double loss, double jitter) {
    const double phi = std::max(loss, smoothedLossRate_);
    const double jitterTerm = jitter > 10 ? std::min((jitter - 10) * 0.004, 0.08) : 0;
    double floor = 0.05;
    double target = 2 * phi + 0.05 + jitterTerm;
    if (phi < 0.001 && jitter < 3 && r < 10) {
        floor = 0;
        target = 0;
    } else if (phi < 0.002 && jitter < 3 && r < 15) {
        target = 0.05;
    }
    const double desired = std::min(std::max(floor, target), 0.3);
    const double moved = approach(fecRatio_, desired, 0.7, 0.2);
    fecRatio_ = floor == 0 && moved < 0.008 ? 0 : std::min(std::max(floor, moved), 0.3);
}

void AdaptiveBitrateController::wideAreaBitrateStep(double r, double loss, double actualSendKbps, double dt) {
    // A sender that cannot even fill 1.5 Mbit/s on a healthy path is starved
    // by the encoder, not by the network: ramp at once.
    if (actualSendKbps >= 0 && actualSendKbps < 1500 && loss < 0.05 && r < 300) {
        wanCongestionStreak_ = 0;
        ramp(0.22, 400, dt);
        return;
    }
    const double queueMs = std::max(*smoothedRttMs_ - *baselineRttMs_, 0.0);
    const bool congested = *smoothedRttMs_ >= 200 || queueMs > 50;
    wanCongestionStreak_ = congested ? wanCongestionStreak_ + 1 : 0;
    const bool persistentCongestion = congested && wanCongestionStreak_ >= 2;
    if (r >= 350 || loss > 0.04 || persistentCongestion) {
        double factor = 1.0;
        if (r >= 350) factor = std::min(factor, 0.7);
        if (congested && (r >= 350 || wanCongestionStreak_ >= 2)) factor = std::min(factor, 0.85);
        if (loss > 0.04) factor = std::min(factor, std::max(0.8, 0.92 - 0.4 * loss));
        cut(factor);
    } else if (loss < 0.015 && queueMs < 32) {
        ramp(0.22, 400, dt);
    } else if (loss >= 0.025 || queueMs >= 42) {
        cut(0.95);
    }
}

void AdaptiveBitrateController::wideAreaFecStep(double loss, double dt) {
    const double phi = std::max(loss, smoothedLossRate_);
    double target = 0;
    if (phi < 0.005) {
        wanCleanZeroLossSeconds_ += dt;
        // Keep some parity for the first seconds after losses stop.
        if (wanCleanZeroLossSeconds_ < 4 && fecRatio_ >= 0.01) target = std::max(0.85 * fecRatio_, 0.05);
    } else {
        if (phi >= 0.008) wanCleanZeroLossSeconds_ = 0;
        target = std::min(1.5 * phi + 0.06, 0.2);
    }
    const double moved = approach(fecRatio_, target, 0.7, 0.35);
    fecRatio_ = target == 0 && moved < 0.008 ? 0 : std::clamp(moved, 0.0, 0.2);
}

}  // namespace orvane
