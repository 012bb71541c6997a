#include "core/transport/AdaptiveBitrateController.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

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
    : fecRatio_(lowLatencyWAN ? 0 : params_.initialLocalFecRatio), lowLatencyWAN_(lowLatencyWAN) {
    minBitrateKbps_ = std::max(minBitrateKbps, params_.absoluteMinBitrateKbps);
    maxBitrateKbps_ = std::max(maxBitrateKbps, minBitrateKbps_);
    bitrateKbps_ = std::clamp<double>(initialBitrateKbps, minBitrateKbps_, maxBitrateKbps_);
}

void AdaptiveBitrateController::updateBounds(int minBitrateKbps, int maxBitrateKbps) {
    std::lock_guard guard(lock_);
    minBitrateKbps_ = std::max(minBitrateKbps, params_.absoluteMinBitrateKbps);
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
    return lanPFecActive_ ? params_.lanPFrameFecActiveRatio : 0;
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
    const AdaptiveBitrateParams& p = params_;
    const double rtt = std::isfinite(rttMs) ? rttMs : p.unknownRtt.count();
    const double loss = usableFraction(lossRate).value_or(0);
    const double jitter = usableNonNegative(jitterMs).value_or(0);
    const double dt = elapsedSeconds(nowNs);
    const double r = std::max(rtt, p.minRtt.count());
    updateRtt(r);
    smoothedLossRate_ = p.lossSmoothingKeep * smoothedLossRate_ + p.lossSmoothingNew * loss;
    if (lowLatencyWAN_) {
        wideAreaBitrateStep(r, loss, actualSendKbps, dt);
        wideAreaFecStep(loss, dt);
    } else {
        localBitrateStep(r, loss, jitter, dt);
        localFecStep(r, loss, jitter);
    }
    return {.targetBitrateKbps = roundedBitrate(bitrateKbps_),
            .recommendedFecRatio = fecRatio_,
            .shouldRequestKeyframe = smoothedLossRate_ > p.keyframeSmoothedLoss && loss > p.keyframeReportedLoss};
}

double AdaptiveBitrateController::elapsedSeconds(uint64_t nowNs) {
    // Reports arrive about twice a second; a burst of close reports must not
    // freeze the ramp, and a long silence must not make it leap.
    const AdaptiveBitrateParams& p = params_;
    double dt = p.defaultFeedbackStep.count();
    if (lastFeedbackMonotonicNs_ && nowNs > *lastFeedbackMonotonicNs_) {
        const double d = static_cast<double>(nowNs - *lastFeedbackMonotonicNs_) / 1e9;
        if (d < p.burstFeedbackGap.count())
            dt = p.defaultFeedbackStep.count();
        else if (d < p.shortFeedbackGap.count())
            dt = p.shortFeedbackStep.count();
        else
            dt = std::min(d, p.maxFeedbackStep.count());
    }
    lastFeedbackMonotonicNs_ = nowNs;
    return dt;
}

void AdaptiveBitrateController::updateRtt(double r) {
    const AdaptiveBitrateParams& p = params_;
    const double cap = lowLatencyWAN_ ? p.wanBaselineCap.count() : p.localBaselineCap.count();
    if (!baselineRttMs_ || !smoothedRttMs_) {
        baselineRttMs_ = std::min(cap, r);
        smoothedRttMs_ = r;
        return;
    }
    const double smoothed = p.rttSmoothingNew * r + p.rttSmoothingKeep * *smoothedRttMs_;
    smoothedRttMs_ = smoothed;
    double& baseline = *baselineRttMs_;
    if (r < baseline) {
        baseline = lowLatencyWAN_
                       ? std::min(baseline + p.wanBaselineFallRate * (r - baseline), p.wanBaselineCap.count())
                       : std::min(p.localBaselineCap.count(), r);
    } else {
        const double k = lowLatencyWAN_ ? p.wanBaselineRiseRate : p.localBaselineRiseRate;
        baseline = std::min(baseline + k * (std::min(smoothed, cap) - baseline), cap);
    }
}

void AdaptiveBitrateController::localBitrateStep(double r, double loss, double jitter, double dt) {
    const AdaptiveBitrateParams& p = params_;
    const double queueMs = std::max(r - *baselineRttMs_, 0.0);
    const bool mild = loss >= p.localMildLoss || queueMs >= p.localMildQueue.count();
    if (loss > p.localLossCutThreshold) {
        const double byLoss = p.localLossCutBase - loss;
        const double factor = byLoss < p.localLossCutFloor
                                  ? p.localLossCutFloor
                                  : (r >= p.localSevereRtt.count() ? std::min(p.localSevereRttCut, byLoss) : byLoss);
        cut(factor);
    } else if (r >= p.localSevereRtt.count()) {
        cut(p.localSevereRttCut);
    } else if (r >= p.localHighRtt.count()) {
        cut(p.localHighRttCut);
    } else if (queueMs > p.localHeavyQueue.count() || (jitter > p.localHeavyJitter.count() && mild)) {
        cut(p.localCongestionCut);
    } else if (mild || jitter > p.localMildJitter.count()) {
        if (loss >= p.localTrimLoss || queueMs >= p.localTrimQueue.count()) cut(p.localTrimCut);
    } else {
        ramp(p.localRampGrowthPerSecond, p.localRampAddKbpsPerSecond, dt);
    }
}

void AdaptiveBitrateController::localFecStep(double r, double loss, double jitter) {
    const AdaptiveBitrateParams& p = params_;
    const double phi = std::max(loss, smoothedLossRate_);
    const double jitterFree = p.localFecJitterFree.count();
    const double jitterTerm =
        jitter > jitterFree ? std::min((jitter - jitterFree) * p.localFecJitterPerMs, p.localFecJitterCap) : 0;
    double floor = p.localFecFloor;
    double target = p.localFecLossFactor * phi + p.localFecFloor + jitterTerm;
    const bool steady = jitter < p.localSpotlessJitter.count();
    if (phi < p.localSpotlessLoss && steady && r < p.localSpotlessRtt.count()) {
        floor = 0;
        target = 0;
    } else if (phi < p.localNearlySpotlessLoss && steady && r < p.localNearlySpotlessRtt.count()) {
        target = p.localFecFloor;
    }
    const double desired = std::min(std::max(floor, target), p.localFecCap);
    const double moved = approach(fecRatio_, desired, p.localFecRiseRate, p.localFecFallRate);
    fecRatio_ = floor == 0 && moved < p.fecSnapToZero ? 0 : std::min(std::max(floor, moved), p.localFecCap);
}

void AdaptiveBitrateController::wideAreaBitrateStep(double r, double loss, double actualSendKbps, double dt) {
    // A sender that cannot even fill 1.5 Mbit/s on a healthy path is starved
    // by the encoder, not by the network: ramp at once.
    const AdaptiveBitrateParams& p = params_;
    if (actualSendKbps >= 0 && actualSendKbps < p.wanStarvedSendKbps && loss < p.wanStarvedMaxLoss &&
        r < p.wanStarvedMaxRtt.count()) {
        wanCongestionStreak_ = 0;
        ramp(p.wanRampGrowthPerSecond, p.wanRampAddKbpsPerSecond, dt);
        return;
    }
    const double queueMs = std::max(*smoothedRttMs_ - *baselineRttMs_, 0.0);
    const bool congested = *smoothedRttMs_ >= p.wanCongestedRtt.count() || queueMs > p.wanCongestedQueue.count();
    wanCongestionStreak_ = congested ? wanCongestionStreak_ + 1 : 0;
    const bool persists = wanCongestionStreak_ >= p.wanPersistentCongestionReports;
    const bool severeRtt = r >= p.wanSevereRtt.count();
    const bool lossy = loss > p.wanLossCutThreshold;
    if (severeRtt || lossy || (congested && persists)) {
        double factor = 1.0;
        if (severeRtt) factor = std::min(factor, p.wanSevereRttCut);
        if (congested && (severeRtt || persists)) factor = std::min(factor, p.wanCongestionCut);
        if (lossy)
            factor = std::min(factor, std::max(p.wanLossCutFloor, p.wanLossCutBase - p.wanLossCutPerLoss * loss));
        cut(factor);
    } else if (loss < p.wanRampMaxLoss && queueMs < p.wanRampMaxQueue.count()) {
        ramp(p.wanRampGrowthPerSecond, p.wanRampAddKbpsPerSecond, dt);
    } else if (loss >= p.wanTrimLoss || queueMs >= p.wanTrimQueue.count()) {
        cut(p.wanTrimCut);
    }
}

void AdaptiveBitrateController::wideAreaFecStep(double loss, double dt) {
    const AdaptiveBitrateParams& p = params_;
    const double phi = std::max(loss, smoothedLossRate_);
    double target = 0;
    if (phi < p.wanCleanLoss) {
        wanCleanZeroLossSeconds_ += dt;
        // Keep some parity for the first seconds after losses stop.
        if (wanCleanZeroLossSeconds_ < p.wanFecLinger.count() && fecRatio_ >= p.wanFecLingerMinRatio) {
            target = std::max(p.wanFecLingerDecay * fecRatio_, p.wanFecLingerFloor);
        }
    } else {
        if (phi >= p.wanCleanRestartLoss) wanCleanZeroLossSeconds_ = 0;
        target = std::min(p.wanFecLossFactor * phi + p.wanFecBase, p.wanFecCap);
    }
    const double moved = approach(fecRatio_, target, p.wanFecRiseRate, p.wanFecFallRate);
    fecRatio_ = target == 0 && moved < p.fecSnapToZero ? 0 : std::clamp(moved, 0.0, p.wanFecCap);
}

}  // namespace orvane
