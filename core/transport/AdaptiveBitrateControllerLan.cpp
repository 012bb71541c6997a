// The LAN quality procedure of AdaptiveBitrateController: one sample per
// second of the client's link metrics drives the wire budget in steps.

#include <algorithm>
#include <cmath>

#include "core/transport/AdaptiveBitrateController.h"

namespace orvane {

struct AdaptiveBitrateController::CleanSample {
    double rttMs = 0;
    double queueMs = 0;
    double jitterMs = 0;
    std::optional<double> wireLoss;   // absent when the client's figure is unusable
    std::optional<double> frameDrop;  // likewise
    double sendKbps = -1;             // negative when not measured
    bool backlogBelowOneFrame = true;
    bool metricsValid = false;
    bool severeDrop = false;  // frame drop at least lanSevereDrop
    bool mildDrop = false;    // frame drop at least lanMildDrop

    bool hasDrop() const { return frameDrop && *frameDrop > 0; }
    bool isDropFree() const { return frameDrop && *frameDrop == 0; }
};

namespace {

double queueingDelayMs(double rttMs, double baselineMs) {
    if (!std::isfinite(baselineMs)) return 0;
    if (baselineMs < 0) return rttMs;
    return std::max(rttMs - baselineMs, 0.0);
}

}  // namespace

LanBitrateDecision AdaptiveBitrateController::onLanQualitySample(const LanQualitySample& sample) {
    std::lock_guard guard(lock_);
    const AdaptiveBitrateParams& p = params_;
    const double rttMs = usableNonNegative(sample.rttP90Ms).value_or(0);
    const std::optional<double> frameDrop = usableFraction(sample.effectiveFrameDropRate);
    const CleanSample clean{
        .rttMs = rttMs,
        .queueMs = queueingDelayMs(rttMs, sample.rttBaselineP10Ms),
        .jitterMs = usableNonNegative(sample.jitterP90Ms).value_or(0),
        .wireLoss = usableFraction(sample.rawWireLoss),
        .frameDrop = frameDrop,
        .sendKbps = usableNonNegative(sample.actualSendKbps).value_or(-1),
        .backlogBelowOneFrame = sample.pacerBacklogBelowOneFrame,
        .metricsValid = sample.metricsValid,
        .severeDrop = frameDrop && *frameDrop >= p.lanSevereDrop,
        .mildDrop = frameDrop && *frameDrop >= p.lanMildDrop,
    };
    lanParitySwitch(clean);
    const bool recentRamp = lanBookkeeping();
    lanClassify(clean);
    lanAct(clean, recentRamp);
    const bool keyframe = lanSevereDropKeyframe(clean);
    const double parity = lanPFecActive_ ? p.lanPFrameFecActiveRatio : 0;
    fecRatio_ = parity;
    const int total = roundedBitrate(bitrateKbps_);
    const int encode =
        std::max(std::min(roundedBitrate(total / (p.lanEncodeOverhead + parity)), total), minBitrateKbps_);
    return {.totalWireBudgetKbps = total,
            .encodeBitrateKbps = encode,
            .pFrameFecRatio = parity,
            .keyframeFecRatio = p.lanKeyframeFecRatio,
            .shouldRequestKeyframe = keyframe};
}

void AdaptiveBitrateController::lanParitySwitch(const CleanSample& s) {
    const AdaptiveBitrateParams& p = params_;
    if (s.hasDrop()) {
        lanPFecActive_ = true;
        lanRawLossAttackSec_ = p.rawLossAttackSamples;
        lanCleanFecDecaySec_ = 0;
    } else if (!s.wireLoss || *s.wireLoss < p.lanParityWireLoss) {
        lanRawLossAttackSec_ = 0;
        const bool spotless = s.isDropFree() && s.wireLoss && *s.wireLoss < p.lanSpotlessWireLoss && s.metricsValid;
        if (lanPFecActive_ && spotless) {
            if (++lanCleanFecDecaySec_ >= p.cleanFecDecaySamples) {
                lanPFecActive_ = false;
                lanCleanFecDecaySec_ = 0;
            }
        } else {
            lanCleanFecDecaySec_ = 0;
        }
    } else {
        lanCleanFecDecaySec_ = 0;
        if (++lanRawLossAttackSec_ >= p.rawLossAttackSamples) lanPFecActive_ = true;
    }
}

bool AdaptiveBitrateController::lanBookkeeping() {
    const bool recentRamp = lanTicksSinceRamp_ < params_.recentRampSamples;
    if (lanTicksSinceRamp_ != lanNeverRamped) ++lanTicksSinceRamp_;
    if (lanCeilingHoldRemainingSec_ > 0 && --lanCeilingHoldRemainingSec_ == 0) lanLossCeilingKbps_.reset();
    return recentRamp;
}

void AdaptiveBitrateController::lanClassify(const CleanSample& s) {
    const AdaptiveBitrateParams& p = params_;
    const bool heavy = s.severeDrop || (s.queueMs >= p.lanHeavyQueue.count() && s.rttMs >= p.lanHeavyRtt.count());
    const bool light = s.mildDrop || (s.queueMs >= p.lanLightQueue.count() && s.rttMs >= p.lanLightRtt.count());
    const bool clean = s.isDropFree() && s.metricsValid && s.rttMs < p.lanCleanRtt.count() &&
                       s.queueMs < p.lanCleanQueue.count() && s.jitterMs < p.lanCleanJitter.count();
    if (heavy) {
        ++lanHeavyStreakSec_;
        ++lanLightStreakSec_;
        lanRampStreakSec_ = 0;
    } else if (light || !s.backlogBelowOneFrame) {
        lanHeavyStreakSec_ = 0;
        ++lanLightStreakSec_;
        lanRampStreakSec_ = 0;
    } else if (clean) {
        lanHeavyStreakSec_ = 0;
        lanLightStreakSec_ = 0;
        ++lanRampStreakSec_;
    } else {
        lanHeavyStreakSec_ = lanLightStreakSec_ = lanRampStreakSec_ = 0;
    }
}

double AdaptiveBitrateController::lanSoftFloor(const CleanSample& s) const {
    const AdaptiveBitrateParams& p = params_;
    const double lo = minBitrateKbps_;
    const double hi = maxBitrateKbps_;
    if (s.severeDrop) return lo;
    if (s.hasDrop()) return std::clamp<double>(p.lanMildLossSoftFloorCapKbps, lo, hi);
    const double floor = std::clamp<double>(p.lanZeroLossSoftFloorCapKbps, lo, hi);
    // A sender that is far below its budget with an empty pacer is limited by
    // the content, not the link: do not cut much below what it really sends.
    if (s.sendKbps >= 0 && s.backlogBelowOneFrame && s.sendKbps < p.lanContentLimitedShare * bitrateKbps_) {
        return std::min(std::max(p.lanContentLimitedFloorFactor * s.sendKbps, floor), hi);
    }
    return floor;
}

void AdaptiveBitrateController::lanAct(const CleanSample& s, bool recentRamp) {
    const AdaptiveBitrateParams& p = params_;
    if (lanHeavyStreakSec_ >= p.lanHeavyStreak) {
        lanLowerTo(lanSoftFloor(s), p.lanHeavyKeep, s.severeDrop && recentRamp);
    } else if (lanLightStreakSec_ >= p.lanLightStreak) {
        lanLowerTo(lanSoftFloor(s), p.lanLightKeep, s.mildDrop && recentRamp);
    } else if (lanRampStreakSec_ >= p.lanRampStreak) {
        lanRamp();
    } else {
        return;
    }
    lanHeavyStreakSec_ = lanLightStreakSec_ = lanRampStreakSec_ = 0;
}

void AdaptiveBitrateController::lanLowerTo(double softFloorKbps, double keepFraction, bool setsCeiling) {
    const double lowered = std::max(std::min(softFloorKbps, bitrateKbps_), keepFraction * bitrateKbps_);
    bitrateKbps_ = std::min(lowered, static_cast<double>(maxBitrateKbps_));
    // Losses right after a ramp step mean the step overshot: stay a little
    // under where the ramp started for a while.
    if (setsCeiling && lanPreRampBudgetKbps_ > 0) {
        lanLossCeilingKbps_ = std::clamp<double>(params_.lanLossCeilingFraction * lanPreRampBudgetKbps_,
                                                 minBitrateKbps_, maxBitrateKbps_);
        lanCeilingHoldRemainingSec_ = params_.lossCeilingHoldSamples;
    }
}

void AdaptiveBitrateController::lanRamp() {
    double limit = maxBitrateKbps_;
    if (lanLossCeilingKbps_ && lanCeilingHoldRemainingSec_ > 0) limit = std::min(*lanLossCeilingKbps_, limit);
    if (bitrateKbps_ >= limit) return;
    const double next =
        std::min(std::max(params_.lanRampGrowth * bitrateKbps_, bitrateKbps_ + params_.lanRampMinStepKbps), limit);
    if (next > bitrateKbps_) {
        lanPreRampBudgetKbps_ = bitrateKbps_;
        lanTicksSinceRamp_ = 0;
        bitrateKbps_ = next;
    }
}

bool AdaptiveBitrateController::lanSevereDropKeyframe(const CleanSample& s) {
    if (!s.frameDrop || *s.frameDrop < params_.lanKeyframeDrop) {
        lanSevereDropStreakSec_ = 0;
        return false;
    }
    if (++lanSevereDropStreakSec_ < params_.severeDropKeyframeSamples) return false;
    lanSevereDropStreakSec_ = 0;
    return true;
}

}  // namespace orvane
