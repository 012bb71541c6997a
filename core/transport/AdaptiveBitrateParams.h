#pragma once

#include <chrono>

namespace orvane {

// The tunables of AdaptiveBitrateController. Bitrates are kbit/s; losses and
// drops are fractions; R is the reported round trip (at least minRtt), Rs its
// smoothed value, B its baseline, queue = max(Rs − B, 0) on wide-area paths
// and max(R − B, 0) on local ones; φ = max(loss, smoothed loss).
struct AdaptiveBitrateParams {
    using Milliseconds = std::chrono::duration<double, std::milli>;
    using Seconds = std::chrono::duration<double>;

    // --- Shared by both feedback procedures.

    // Smallest bitrate any bound may name: below it video is unwatchable.
    int absoluteMinBitrateKbps = 500;
    // Clients report RTT as missing (NaN) before their first ping; 20 ms is a
    // typical LAN value that neither cuts nor ramps hard.
    Milliseconds unknownRtt{20};
    Milliseconds minRtt{0.1};
    double initialLocalFecRatio = 0.05;  // wide-area paths start at 0
    // Reports arrive about twice a second; a burst of close reports must not
    // freeze the ramp, and a long silence must not make it leap. The time
    // step is 0.5 s for the first report and after a gap under 0.05 s, 0.25 s
    // after one under 0.25 s, else the gap itself up to 2 s.
    Seconds defaultFeedbackStep{0.5};
    Seconds burstFeedbackGap{0.05};
    Seconds shortFeedbackGap{0.25};
    Seconds shortFeedbackStep{0.25};
    Seconds maxFeedbackStep{2.0};
    // Smoothed loss = 0.6 × previous + 0.4 × reported.
    double lossSmoothingKeep = 0.6;
    double lossSmoothingNew = 0.4;
    // A keyframe is asked for when smoothed loss > 0.08 and reported loss > 0.12.
    double keyframeSmoothedLoss = 0.08;
    double keyframeReportedLoss = 0.12;
    // Rs = 0.3 R + 0.7 Rs. B starts at min(cap, R), falls toward lower R (at
    // once locally, by a quarter of the step wide-area) and rises toward
    // min(Rs, cap) by 0.01 (local) or 0.05 (wide-area) of the step.
    double rttSmoothingNew = 0.3;
    double rttSmoothingKeep = 0.7;
    Milliseconds localBaselineCap{50};
    Milliseconds wanBaselineCap{160};
    double wanBaselineFallRate = 0.25;
    double localBaselineRiseRate = 0.01;
    double wanBaselineRiseRate = 0.05;

    // --- Local feedback: bitrate.

    // Loss above 0.03 cuts to × (0.8 − loss), at least × 0.5, and at most
    // × 0.55 when R ≥ 220 ms.
    double localLossCutThreshold = 0.03;
    double localLossCutBase = 0.8;
    double localLossCutFloor = 0.5;
    Milliseconds localSevereRtt{220};
    double localSevereRttCut = 0.55;
    Milliseconds localHighRtt{120};
    double localHighRttCut = 0.78;
    // Queueing over 45 ms, or jitter over 25 ms with a mild sign, cuts × 0.8.
    Milliseconds localHeavyQueue{45};
    Milliseconds localHeavyJitter{25};
    double localCongestionCut = 0.8;
    // Mild signs (loss ≥ 0.005, queue ≥ 12 ms, jitter > 12 ms) hold the rate;
    // loss ≥ 0.015 or queue ≥ 25 ms among them cut × 0.95.
    double localMildLoss = 0.005;
    Milliseconds localMildQueue{12};
    Milliseconds localMildJitter{12};
    double localTrimLoss = 0.015;
    Milliseconds localTrimQueue{25};
    double localTrimCut = 0.95;
    // Otherwise the rate grows by 8 % + 250 kbit/s per second.
    double localRampGrowthPerSecond = 0.08;
    double localRampAddKbpsPerSecond = 250;

    // --- Local feedback: parity ratio.

    // Target 2 φ + 0.05 + min((jitter − 10) × 0.004, 0.08) with a floor of
    // 0.05 and a cap of 0.3; 0 on a spotless link (φ < 0.001, jitter < 3 ms,
    // R < 10 ms) and 0.05 on a nearly spotless one (φ < 0.002, R < 15 ms).
    double localFecLossFactor = 2;
    double localFecFloor = 0.05;
    double localFecCap = 0.3;
    Milliseconds localFecJitterFree{10};
    double localFecJitterPerMs = 0.004;
    double localFecJitterCap = 0.08;
    double localSpotlessLoss = 0.001;
    double localNearlySpotlessLoss = 0.002;
    Milliseconds localSpotlessJitter{3};
    Milliseconds localSpotlessRtt{10};
    Milliseconds localNearlySpotlessRtt{15};
    // The ratio moves 70 % of the way up, 20 % down; below 0.008 with no
    // floor it snaps to 0.
    double localFecRiseRate = 0.7;
    double localFecFallRate = 0.2;
    double fecSnapToZero = 0.008;

    // --- Wide-area feedback: bitrate.

    // A sender under 1.5 Mbit/s on a healthy path (loss < 0.05, R < 300 ms)
    // is starved by the encoder: ramp at once.
    double wanStarvedSendKbps = 1500;
    double wanStarvedMaxLoss = 0.05;
    Milliseconds wanStarvedMaxRtt{300};
    double wanRampGrowthPerSecond = 0.22;
    double wanRampAddKbpsPerSecond = 400;
    // Congested: Rs ≥ 200 ms or queue > 50 ms; two reports in a row persist.
    Milliseconds wanCongestedRtt{200};
    Milliseconds wanCongestedQueue{50};
    int wanPersistentCongestionReports = 2;
    // Cuts: × 0.7 at R ≥ 350 ms, × 0.85 when congested, and for loss above
    // 0.04 × max(0.8, 0.92 − 0.4 loss); the smallest factor applies.
    Milliseconds wanSevereRtt{350};
    double wanSevereRttCut = 0.7;
    double wanCongestionCut = 0.85;
    double wanLossCutThreshold = 0.04;
    double wanLossCutBase = 0.92;
    double wanLossCutPerLoss = 0.4;
    double wanLossCutFloor = 0.8;
    // Ramp when loss < 0.015 and queue < 32 ms; cut × 0.95 when loss ≥ 0.025
    // or queue ≥ 42 ms.
    double wanRampMaxLoss = 0.015;
    Milliseconds wanRampMaxQueue{32};
    double wanTrimLoss = 0.025;
    Milliseconds wanTrimQueue{42};
    double wanTrimCut = 0.95;

    // --- Wide-area feedback: parity ratio.

    // Clean (φ < 0.005): keep max(0.85 × ratio, 0.05) for the first 4 s when
    // the ratio is at least 0.01, else 0. Lossy: min(1.5 φ + 0.06, 0.2); the
    // clean clock restarts at φ ≥ 0.008. Moves 70 % up, 35 % down, cap 0.2.
    double wanCleanLoss = 0.005;
    double wanCleanRestartLoss = 0.008;
    Seconds wanFecLinger{4};
    double wanFecLingerMinRatio = 0.01;
    double wanFecLingerDecay = 0.85;
    double wanFecLingerFloor = 0.05;
    double wanFecLossFactor = 1.5;
    double wanFecBase = 0.06;
    double wanFecCap = 0.2;
    double wanFecRiseRate = 0.7;
    double wanFecFallRate = 0.35;

    // --- LAN quality samples, one a second (counts below are samples).

    double lanKeyframeFecRatio = 0.2;
    double lanPFrameFecActiveRatio = 0.1;
    int lanZeroLossSoftFloorCapKbps = 20000;
    int lanMildLossSoftFloorCapKbps = 10000;
    int rawLossAttackSamples = 2;       // wire loss ≥ 1 % this long switches P-frame parity on
    int cleanFecDecaySamples = 15;      // clean this long switches it off again
    int recentRampSamples = 8;          // a loss this soon after a ramp blames the ramp
    int lossCeilingHoldSamples = 30;    // how long the blamed ramp may not be repeated
    int severeDropKeyframeSamples = 2;  // frame drop ≥ 8 % this long asks for a keyframe
    double lanParityWireLoss = 0.01;
    double lanSpotlessWireLoss = 0.002;
    double lanSevereDrop = 0.03;
    double lanMildDrop = 0.01;
    double lanKeyframeDrop = 0.08;
    // Heavy: severe drop, or queue ≥ 60 ms at R ≥ 100 ms. Light: mild drop,
    // or queue ≥ 45 ms at R ≥ 60 ms. Clean: no drop, valid metrics, R < 30,
    // queue < 15 and jitter < 20 ms.
    Milliseconds lanHeavyQueue{60};
    Milliseconds lanHeavyRtt{100};
    Milliseconds lanLightQueue{45};
    Milliseconds lanLightRtt{60};
    Milliseconds lanCleanRtt{30};
    Milliseconds lanCleanQueue{15};
    Milliseconds lanCleanJitter{20};
    // Two heavy seconds lower to max(soft floor, 75 %), three light ones to
    // max(soft floor, 90 %); three clean ones ramp to max(× 1.15, + 4000).
    int lanHeavyStreak = 2;
    int lanLightStreak = 3;
    int lanRampStreak = 3;
    double lanHeavyKeep = 0.75;
    double lanLightKeep = 0.9;
    double lanRampGrowth = 1.15;
    double lanRampMinStepKbps = 4000;
    // After a blamed ramp the rate stays under 95 % of where it started.
    double lanLossCeilingFraction = 0.95;
    // A sender under 35 % of its budget with an empty pacer is limited by
    // content: the soft floor becomes twice what it sends.
    double lanContentLimitedShare = 0.35;
    double lanContentLimitedFloorFactor = 2;
    // The encoder gets total / (1.04 + P-frame parity ratio).
    double lanEncodeOverhead = 1.04;
};

}  // namespace orvane
