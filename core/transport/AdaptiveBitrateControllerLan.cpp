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

    bool hasDrop() const { return frameDrop && *frameDrop > 0; }
    bool isSevere() const { return frameDrop && *frameDrop >= 0.03; }
    bool isMild() const { return frameDrop && *frameDrop >= 0.01; }
    bool isDropFree() const { return frameDrop && *frameDrop == 0; }
};

namespace {

double queueingDelayMs(double rttMs, double baselineMs) {
    if (!std::isfinite(baselineMs)) return 0;
    if (baselineMs < 0) return rttMs;
    return std::max(rttMs - baselineMs, 0.0);
}

// A sample stands for one second; these counts are therefore seconds.
constexpr int rawLossAttackSamples = 2;       // wire loss ≥ 1% this long switches P-frame parity on
constexpr int cleanFecDecaySamples = 15;      // clean this long switches it off again
constexpr int recentRampSamples = 8;          // a loss this soon after a ramp blames the ramp
constexpr int lossCeilingHoldSamples = 30;    // how long the blamed ramp may not be repeated
constexpr int severeDropKeyframeSamples = 2;  // frame drop ≥ 8% this long asks for a keyframe

}  // namespace

LanBitrateDecision AdaptiveBitrateController::onLanQualitySample(const LanQualitySample& sample) {
    std::lock_guard guard(lock_);
    const double rttMs = usableNonNegative(sample.rttP90Ms).value_or(0);
    const CleanSample clean{
        .rttMs = rttMs,
        .queueMs = queueingDelayMs(rttMs, sample.rttBaselineP10Ms),
        .jitterMs = usableNonNegative(sample.jitterP90Ms).value_or(0),
        .wireLoss = usableFraction(sample.rawWireLoss),
        .frameDrop = usableFraction(sample.effectiveFrameDropRate),
        .sendKbps = usableNonNegative(sample.actualSendKbps).value_or(-1),
        .backlogBelowOneFrame = sample.pacerBacklogBelowOneFrame,
        .metricsValid = sample.metricsValid,
    };
    lanParitySwitch(clean);
    const bool recentRamp = lanBookkeeping();
    lanClassify(clean);
    lanAct(clean, recentRamp);
    const bool keyframe = lanSevereDropKeyframe(clean);
    const double p = lanPFecActive_ ? lanPFrameFecActiveRatio : 0;
    fecRatio_ = p;
    const int total = roundedBitrate(bitrateKbps_);
    const int encode = std::max(std::min(roundedBitrate(total / (1.04 + p)), total), minBitrateKbps_);
    return {.totalWireBudgetKbps = total,
            .encodeBitrateKbps = encode,
            .pFrameFecRatio = p,
            .keyframeFecRatio = lanKeyframeFecRatio,
            .shouldRequestKeyframe = keyframe};
}

void AdaptiveBitrateController::lanParitySwitch(const CleanSample& s) {
    if (s.hasDrop()) {
        lanPFecActive_ = true;
        lanRawLossAttackSec_ = rawLossAttackSamples;
        lanCleanFecDecaySec_ = 0;
    } else if (!s.wireLoss || *s.wireLoss < 0.01) {
        lanRawLossAttackSec_ = 0;
        const bool spotless = s.isDropFree() && s.wireLoss && *s.wireLoss < 0.002 && s.metricsValid;
        if (lanPFecActive_ && spotless) {
            if (++lanCleanFecDecaySec_ >= cleanFecDecaySamples) {
                lanPFecActive_ = false;
                lanCleanFecDecaySec_ = 0;
            }
        } else {
            lanCleanFecDecaySec_ = 0;
        }
    } else {
        lanCleanFecDecaySec_ = 0;
        if (++lanRawLossAttackSec_ >= rawLossAttackSamples) lanPFecActive_ = true;
    }
}

bool AdaptiveBitrateController::lanBookkeeping() {
    const bool recentRamp = lanTicksSinceRamp_ < recentRampSamples;
    if (lanTicksSinceRamp_ != lanNeverRamped) ++lanTicksSinceRamp_;
    if (lanCeilingHoldRemainingSec_ > 0 && --lanCeilingHoldRemainingSec_ == 0) lanLossCeilingKbps_.reset();
    return recentRamp;
}

void AdaptiveBitrateController::lanClassify(const CleanSample& s) {
    const bool heavy = s.isSevere() || (s.queueMs >= 60 && s.rttMs >= 100);
    const bool light = s.isMild() || (s.queueMs >= 45 && s.rttMs >= 60);
    const bool clean = s.isDropFree() && s.metricsValid && s.rttMs < 30 && s.queueMs < 15 && s.jitterMs < 20;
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
    const double lo = minBitrateKbps_;
    const double hi = maxBitrateKbps_;
    if (s.isSevere()) return lo;
    if (s.hasDrop()) return std::clamp<double>(lanMildLossSoftFloorCapKbps, lo, hi);
    const double floor = std::clamp<double>(lanZeroLossSoftFloorCapKbps, lo, hi);
    // A sender that is far below its budget with an empty pacer is limited by
    // the content, not the link: do not cut much below what it really sends.
    if (s.sendKbps >= 0 && s.backlogBelowOneFrame && s.sendKbps < 0.35 * bitrateKbps_) {
        return std::min(std::max(2 * s.sendKbps, floor), hi);
    }
    return floor;
}

void AdaptiveBitrateController::lanAct(const CleanSample& s, bool recentRamp) {
    if (lanHeavyStreakSec_ >= 2) {
        lanLowerTo(lanSoftFloor(s), 0.75, s.isSevere() && recentRamp);
    } else if (lanLightStreakSec_ >= 3) {
        lanLowerTo(lanSoftFloor(s), 0.9, s.isMild() && recentRamp);
    } else if (lanRampStreakSec_ >= 3) {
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
        lanLossCeilingKbps_ = std::clamp<double>(0.95 * lanPreRampBudgetKbps_, minBitrateKbps_, maxBitrateKbps_);
        lanCeilingHoldRemainingSec_ = lossCeilingHoldSamples;
    }
}

void AdaptiveBitrateController::lanRamp() {
    double limit = maxBitrateKbps_;
    if (lanLossCeilingKbps_ && lanCeilingHoldRemainingSec_ > 0) limit = std::min(*lanLossCeilingKbps_, limit);
    if (bitrateKbps_ >= limit) return;
    const double next = std::min(std::max(1.15 * bitrateKbps_, bitrateKbps_ + 4000), limit);
    if (next > bitrateKbps_) {
        lanPreRampBudgetKbps_ = bitrateKbps_;
        lanTicksSinceRamp_ = 0;
        bitrateKbps_ = next;
    }
}

bool AdaptiveBitrateController::lanSevereDropKeyframe(const CleanSample& s) {
    if (!s.frameDrop || *s.frameDrop < 0.08) {
        lanSevereDropStreakSec_ = 0;
        return false;
    }
    if (++lanSevereDropStreakSec_ < severeDropKeyframeSamples) return false;
    lanSevereDropStreakSec_ = 0;
    return true;
}

}  // namespace orvane
