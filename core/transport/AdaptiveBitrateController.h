#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/transport/AdaptiveBitrateParams.h"

namespace orvane {

// What one client feedback report leads to.
struct BitrateDecision {
    int targetBitrateKbps = 0;
    double recommendedFecRatio = 0;
    bool shouldRequestKeyframe = false;
    friend bool operator==(const BitrateDecision&, const BitrateDecision&) = default;
};

// One second of the client's LAN link metrics, as the sender sees them.
struct LanQualitySample {
    double rawWireLoss = 0;             // fraction of datagrams lost on the wire
    double effectiveFrameDropRate = 0;  // fraction of frames lost after recovery
    double rttP90Ms = 0;
    double rttBaselineP10Ms = 0;
    double jitterP90Ms = 0;
    bool pacerBacklogBelowOneFrame = true;  // the sender's pacer holds less than one frame
    bool metricsValid = true;
    double actualSendKbps = -1;  // measured send rate; negative when not measured
    friend bool operator==(const LanQualitySample&, const LanQualitySample&) = default;
};

// What one LAN quality sample leads to. The encoder gets encodeBitrateKbps;
// the pacer and parity share the rest of totalWireBudgetKbps.
struct LanBitrateDecision {
    int totalWireBudgetKbps = 0;
    int encodeBitrateKbps = 0;
    double pFrameFecRatio = 0;
    double keyframeFecRatio = 0;
    bool shouldRequestKeyframe = false;
    friend bool operator==(const LanBitrateDecision&, const LanBitrateDecision&) = default;
};

// Decides, for one video stream, the target bitrate, the parity ratio and
// when to ask the encoder for a keyframe. Two independent procedures share
// the bitrate, the parity ratio and the bounds:
//  - onFeedback digests the client's periodic RTT/loss/jitter report; its
//    local-network or wide-area variant is chosen once at construction;
//  - onLanQualitySample digests one LAN link-metrics sample per second on
//    local high-bandwidth paths.
// It only computes: applying the decision to the encoder, the pacer and the
// fragmenter, and throttling keyframe requests, is the caller's job. Time is
// handed in (monotonic ns); the controller never reads a clock. Every call,
// getters included, runs under one lock, so any thread may call it.
// Bitrates are kbit/s; every threshold, gain and step is in
// AdaptiveBitrateParams.
class AdaptiveBitrateController {
  public:
    // Bounds as in updateBounds; the start is clamped into them. The parity
    // ratio starts at 0.05 on local paths and 0 on wide-area ones.
    AdaptiveBitrateController(int minBitrateKbps, int maxBitrateKbps, int initialBitrateKbps, bool lowLatencyWAN);

    // min = max(minBitrateKbps, 500), max = max(maxBitrateKbps, min); the
    // bitrate is clamped into them and the LAN ramp memory (pre-ramp budget,
    // samples since the last ramp, loss ceiling) is forgotten.
    void updateBounds(int minBitrateKbps, int maxBitrateKbps);

    // One feedback report received at nowNs (monotonic). Non-finite inputs are
    // cleaned (RTT → 20 ms, loss and jitter → 0); actualSendKbps is the
    // paced sender's measured rate, negative when unknown.
    [[nodiscard]] BitrateDecision onFeedback(double rttMs, double lossRate, double jitterMs, double actualSendKbps,
                                             uint64_t nowNs);

    // One LAN link-metrics sample; each call stands for one second.
    [[nodiscard]] LanBitrateDecision onLanQualitySample(const LanQualitySample& sample);

    [[nodiscard]] int currentBitrateKbps() const;
    [[nodiscard]] double currentFecRatio() const;
    [[nodiscard]] double currentLanPFrameFecRatio() const;

  private:
    // "Never ramped": large enough never to look recent, small enough to count.
    static constexpr int64_t lanNeverRamped = (int64_t{1} << 62) - 1;

    struct CleanSample;

    // A reported figure as the procedures may use it: nothing when it is not
    // finite or negative; fractions are capped at 1.
    static std::optional<double> usableNonNegative(double value);
    static std::optional<double> usableFraction(double value);

    int roundedBitrate(double kbps) const;
    void cut(double factor);
    void ramp(double growthPerSecond, double addKbpsPerSecond, double dt);
    double elapsedSeconds(uint64_t nowNs);
    void updateRtt(double rttMs);
    void localBitrateStep(double rttMs, double loss, double jitterMs, double dt);
    void localFecStep(double rttMs, double loss, double jitterMs);
    void wideAreaBitrateStep(double rttMs, double loss, double actualSendKbps, double dt);
    void wideAreaFecStep(double loss, double dt);

    void lanParitySwitch(const CleanSample& sample);
    bool lanBookkeeping();
    void lanClassify(const CleanSample& sample);
    double lanSoftFloor(const CleanSample& sample) const;
    void lanAct(const CleanSample& sample, bool recentRamp);
    void lanLowerTo(double softFloorKbps, double keepFraction, bool setsCeiling);
    void lanRamp();
    bool lanSevereDropKeyframe(const CleanSample& sample);

    const AdaptiveBitrateParams params_{};
    mutable std::mutex lock_;
    int minBitrateKbps_ = 0;
    int maxBitrateKbps_ = 0;
    double bitrateKbps_ = 0;
    double fecRatio_ = 0;
    bool lowLatencyWAN_ = false;
    std::optional<double> baselineRttMs_;
    std::optional<double> smoothedRttMs_;
    double smoothedLossRate_ = 0;
    std::optional<uint64_t> lastFeedbackMonotonicNs_;
    double wanCleanZeroLossSeconds_ = 0;
    int wanCongestionStreak_ = 0;
    int lanHeavyStreakSec_ = 0;
    int lanLightStreakSec_ = 0;
    int lanRampStreakSec_ = 0;
    int lanSevereDropStreakSec_ = 0;
    bool lanPFecActive_ = false;
    int lanRawLossAttackSec_ = 0;
    int lanCleanFecDecaySec_ = 0;
    double lanPreRampBudgetKbps_ = 0;
    int64_t lanTicksSinceRamp_ = lanNeverRamped;
    std::optional<double> lanLossCeilingKbps_;
    int lanCeilingHoldRemainingSec_ = 0;
};

}  // namespace orvane
