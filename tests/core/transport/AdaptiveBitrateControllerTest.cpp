#include "core/transport/AdaptiveBitrateController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace orvane {
namespace {

constexpr uint64_t msNs = 1'000'000;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct FeedbackStep {
    uint64_t atMs;
    double rttMs;
    double loss;
    double jitterMs;
    double sendKbps;
    int expectedKbps;
    double expectedFec;
    bool expectedKeyframe;
};

void runFeedback(AdaptiveBitrateController& controller, const std::vector<FeedbackStep>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        auto decision = controller.onFeedback(s.rttMs, s.loss, s.jitterMs, s.sendKbps, s.atMs * msNs);
        EXPECT_EQ(decision.targetBitrateKbps, s.expectedKbps) << "step " << i;
        EXPECT_NEAR(decision.recommendedFecRatio, s.expectedFec, 1e-9) << "step " << i;
        EXPECT_EQ(decision.shouldRequestKeyframe, s.expectedKeyframe) << "step " << i;
        EXPECT_EQ(controller.currentBitrateKbps(), decision.targetBitrateKbps) << "step " << i;
        EXPECT_EQ(controller.currentFecRatio(), decision.recommendedFecRatio) << "step " << i;
    }
}

// A local controller at `kbps` whose RTT baseline and average are 20 ms, its
// parity 0.05, and whose last report came at time 0.
std::unique_ptr<AdaptiveBitrateController> localAfterOneCleanReport(int kbps) {
    auto controller = std::make_unique<AdaptiveBitrateController>(2000, kbps, kbps, false);
    (void)controller->onFeedback(20, 0, 0, -1, 0);  // ramps into the maximum
    controller->updateBounds(2000, 500000);
    return controller;
}

TEST(AdaptiveBitrateControllerTest, LocalFeedbackRampsThenCutsOnLossAndAsksForAKeyframe) {
    AdaptiveBitrateController controller(2000, 500000, 35000, false);
    EXPECT_EQ(controller.currentFecRatio(), 0.05);
    runFeedback(controller, {
                                // first report counts as 0.5 s: 1.04 × 35000 + 125
                                {1000, 20, 0, 1, -1, 36525, 0.05, false},
                                // loss 10%: × 0.7 (25567.5 rounds up), parity 0.05 + 0.2 × 0.7
                                {2000, 50, 0.1, 0, -1, 25568, 0.19, false},
                                // loss 20%: × 0.6, parity 0.19 + 0.11 × 0.7; loss average 0.104
                                {3000, 50, 0.2, 0, -1, 15341, 0.267, true},
                            });
}

TEST(AdaptiveBitrateControllerTest, LocalFeedbackCutTable) {
    struct Case {
        const char* what;
        double rttMs;
        double loss;
        double jitterMs;
        int expectedKbps;
    };
    const Case cases[] = {
        {"RTT 220 cuts to 55%", 220, 0, 0, 5500},
        {"RTT 120 cuts to 78%", 120, 0, 0, 7800},
        {"queue over 45 ms cuts to 80%", 66, 0, 0, 8000},
        {"heavy jitter with some loss cuts to 80%", 20, 0.005, 26, 8000},
        {"loss 1.5% trims to 95%", 20, 0.015, 0, 9500},
        {"loss 1% holds", 20, 0.01, 0, 10000},
        {"jitter 13 ms holds", 20, 0, 13, 10000},
        {"loss 50% halves", 20, 0.5, 0, 5000},
        {"loss 4% at RTT 250 is capped at 55%", 250, 0.04, 0, 5500},
        {"clean report one second later ramps", 20, 0, 0, 11050},
        {"NaN inputs count as RTT 20, no loss, no jitter", nan, nan, nan, 11050},
    };
    for (const auto& c : cases) {
        auto controller = localAfterOneCleanReport(10000);
        auto decision = controller->onFeedback(c.rttMs, c.loss, c.jitterMs, -1, 1000 * msNs);
        EXPECT_EQ(decision.targetBitrateKbps, c.expectedKbps) << c.what;
    }
}

TEST(AdaptiveBitrateControllerTest, ElapsedTimeBetweenReportsIsBucketed) {
    // Local ramp from 10000: (1 + 0.08 dt) × 10000 + 250 dt.
    struct Case {
        uint64_t gapMs;
        int expectedKbps;
    };
    const Case cases[] = {
        {0, 10525},     // not later than the previous report: 0.5 s
        {30, 10525},    // under 50 ms: 0.5 s
        {100, 10263},   // 50..250 ms: 0.25 s (10262.5 rounds up)
        {250, 10263},   // from 250 ms on: as measured
        {1000, 11050},  //
        {5000, 12100},  // at most 2 s
    };
    for (const auto& c : cases) {
        auto controller = localAfterOneCleanReport(10000);
        EXPECT_EQ(controller->onFeedback(20, 0, 0, -1, c.gapMs * msNs).targetBitrateKbps, c.expectedKbps)
            << c.gapMs << " ms";
    }
}

TEST(AdaptiveBitrateControllerTest, CutsStopAtTheMinimumAndRampsAtTheMaximum) {
    AdaptiveBitrateController cutting(2000, 3000, 2500, false);
    EXPECT_EQ(cutting.onFeedback(300, 0.9, 0, -1, 0).targetBitrateKbps, 2000);
    AdaptiveBitrateController ramping(2000, 3000, 2900, false);
    EXPECT_EQ(ramping.onFeedback(5, 0, 0, -1, 0).targetBitrateKbps, 3000);
    AdaptiveBitrateController tiny(100, 200, 50, false);  // bounds raised to 500
    EXPECT_EQ(tiny.currentBitrateKbps(), 500);
}

TEST(AdaptiveBitrateControllerTest, LocalParityFadesToZeroOnAPristineLinkAndRisesWithJitter) {
    auto controller = localAfterOneCleanReport(10000);
    // RTT 5, no loss, no jitter: the target is 0 and the ratio drops by 20% a
    // report until it is under 0.008.
    const double expected[] = {0.04, 0.032, 0.0256, 0.02048, 0.016384, 0.0131072, 0.01048576, 0.008388608, 0};
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_NEAR(controller->onFeedback(5, 0, 0, -1, (i + 1) * 1000 * msNs).recommendedFecRatio, expected[i], 1e-12)
            << i;
    }
    // jitter 20: target 0.05 + 0.04 → 0.05 + 0.04 × 0.7 from the floor
    auto jittery = localAfterOneCleanReport(10000);
    EXPECT_NEAR(jittery->onFeedback(20, 0, 20, -1, 1000 * msNs).recommendedFecRatio, 0.078, 1e-12);
}

TEST(AdaptiveBitrateControllerTest, WideAreaFeedbackRampsHoldsCutsAndFastRamps) {
    AdaptiveBitrateController controller(3000, 15000, 8000, true);
    EXPECT_EQ(controller.currentFecRatio(), 0);
    runFeedback(controller, {
                                // 1.11 × 8000 + 200
                                {1000, 80, 0, 0, 8000, 9080, 0, false},
                                // loss 2%: hold; parity 0.7 × (1.5 × 0.02 + 0.06)
                                {2000, 80, 0.02, 0, 8000, 9080, 0.063, false},
                                // RTT 400: × 0.7; losses just stopped, parity eases toward 0.85 × 0.063
                                {3000, 400, 0, 0, 8000, 6356, 0.0596925, false},
                                // the sender only manages 1000 kbit/s: 1.22 × 6356 + 400
                                {4000, 80, 0, 0, 1000, 8154, 0.05655864375, false},
                            });
}

TEST(AdaptiveBitrateControllerTest, WideAreaQueueingTrimsFirstThenCutsWhenItPersists) {
    AdaptiveBitrateController controller(3000, 15000, 8000, true);
    runFeedback(controller, {
                                {1000, 80, 0, 0, -1, 9080, 0, false},
                                // average 146, baseline 83.3: queue 62.7 is congestion once → 95%
                                {2000, 300, 0, 0, -1, 8626, 0, false},
                                // twice in a row → 85%
                                {3000, 300, 0, 0, -1, 7332, 0, false},
                                // heavy loss on top: the larger cut of 0.85 and 0.88 wins
                                {4000, 80, 0.1, 0, -1, 6232, 0.7 * 0.2, false},
                            });
}

TEST(AdaptiveBitrateControllerTest, WideAreaParityDropsToZeroAfterFourCleanSeconds) {
    AdaptiveBitrateController controller(3000, 15000, 8000, true);
    (void)controller.onFeedback(80, 0.1, 0, -1, 0);
    EXPECT_NEAR(controller.currentFecRatio(), 0.7 * 0.2, 1e-12);
    double ratio = controller.currentFecRatio();
    for (int second = 1; second <= 6; ++second) {
        ratio = controller.onFeedback(80, 0, 0, -1, second * 1000 * msNs).recommendedFecRatio;
    }
    // the fading loss average keeps parity on, then four clean seconds more
    EXPECT_GT(ratio, 0.0);
    for (int second = 7; second <= 20; ++second) {
        ratio = controller.onFeedback(80, 0, 0, -1, second * 1000 * msNs).recommendedFecRatio;
    }
    EXPECT_EQ(ratio, 0.0);
}

struct LanStep {
    LanQualitySample sample;
    LanBitrateDecision expected;
};

LanQualitySample cleanLan() {
    return {.rawWireLoss = 0,
            .effectiveFrameDropRate = 0,
            .rttP90Ms = 5,
            .rttBaselineP10Ms = 3,
            .jitterP90Ms = 1,
            .pacerBacklogBelowOneFrame = true,
            .metricsValid = true,
            .actualSendKbps = -1};
}

LanQualitySample withDrop(double drop) {
    auto sample = cleanLan();
    sample.effectiveFrameDropRate = drop;
    return sample;
}

LanBitrateDecision lan(int total, int encode, double pFec, bool keyframe) {
    return {.totalWireBudgetKbps = total,
            .encodeBitrateKbps = encode,
            .pFrameFecRatio = pFec,
            .keyframeFecRatio = 0.2,
            .shouldRequestKeyframe = keyframe};
}

void runLan(AdaptiveBitrateController& controller, const std::vector<LanStep>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(controller.onLanQualitySample(steps[i].sample), steps[i].expected) << "sample " << i;
    }
}

TEST(AdaptiveBitrateControllerTest, LanSamplesRampCutSetACeilingAndAskForKeyframes) {
    AdaptiveBitrateController controller(2000, 100000, 35000, false);
    runLan(controller, {
                           {cleanLan(), lan(35000, 33654, 0, false)},
                           {cleanLan(), lan(35000, 33654, 0, false)},
                           // third clean sample: +15% beats +4000
                           {cleanLan(), lan(40250, 38702, 0, false)},
                           // a drop switches P-frame parity on (40250 / 1.14) but one heavy sample does not cut
                           {withDrop(0.05), lan(40250, 35307, 0.1, false)},
                           // the second cuts by 25%; the ramp was recent, so the ceiling is 0.95 × 35000
                           {withDrop(0.05), lan(30188, 26481, 0.1, false)},
                           {withDrop(0.09), lan(30188, 26481, 0.1, false)},
                           {withDrop(0.09), lan(22641, 19861, 0.1, true)},
                       });
    EXPECT_EQ(controller.currentLanPFrameFecRatio(), 0.1);
    EXPECT_EQ(controller.currentFecRatio(), 0.1);
}

TEST(AdaptiveBitrateControllerTest, LanLossCeilingHoldsRampsForThirtySamples) {
    AdaptiveBitrateController controller(2000, 100000, 35000, false);
    for (int i = 0; i < 3; ++i) (void)controller.onLanQualitySample(cleanLan());
    (void)controller.onLanQualitySample(withDrop(0.05));
    EXPECT_EQ(controller.onLanQualitySample(withDrop(0.05)).totalWireBudgetKbps, 30188);
    // Ramps now stop at 33250 until the ceiling's 30 samples are over.
    for (int i = 1; i <= 29; ++i) {
        const int expected = i < 3 ? 30188 : 33250;
        EXPECT_EQ(controller.onLanQualitySample(cleanLan()).totalWireBudgetKbps, expected) << "clean sample " << i;
    }
    EXPECT_EQ(controller.onLanQualitySample(cleanLan()).totalWireBudgetKbps, 38238);  // 1.15 × 33250
}

TEST(AdaptiveBitrateControllerTest, LanLightAndBacklogStreaksTrimByTenPercent) {
    auto backlogged = cleanLan();
    backlogged.pacerBacklogBelowOneFrame = false;
    struct Case {
        const char* what;
        LanQualitySample sample;
        int expectedAfterThree;
    };
    const Case cases[] = {
        {"mild drop", withDrop(0.01), 31500},
        {"pacer backlog", backlogged, 31500},
        {"queueing 50 ms at RTT 60", {.rttP90Ms = 60, .rttBaselineP10Ms = 10}, 31500},
        {"unusable figures are neither clean nor lossy", {nan, nan, nan, nan, nan, true, true, nan}, 35000},
    };
    for (const auto& c : cases) {
        AdaptiveBitrateController controller(2000, 100000, 35000, false);
        (void)controller.onLanQualitySample(c.sample);
        (void)controller.onLanQualitySample(c.sample);
        EXPECT_EQ(controller.onLanQualitySample(c.sample).totalWireBudgetKbps, c.expectedAfterThree) << c.what;
    }
}

TEST(AdaptiveBitrateControllerTest, LanSoftFloorAtOrAboveTheMaximumOnlyLetsSevereDropsCut) {
    LanQualitySample queueing{.rttP90Ms = 120, .rttBaselineP10Ms = 10};  // heavy without any frame drop
    struct Case {
        const char* what;
        LanQualitySample sample;
        int expected;
    };
    const Case cases[] = {
        {"heavy queueing", queueing, 8000},
        {"mild drops", withDrop(0.01), 8000},
        {"severe drops", withDrop(0.05), 6000},
    };
    for (const auto& c : cases) {
        AdaptiveBitrateController controller(2000, 8000, 8000, false);
        for (int i = 0; i < 3; ++i) (void)controller.onLanQualitySample(c.sample);
        EXPECT_EQ(controller.currentBitrateKbps(), c.expected) << c.what;
    }
}

TEST(AdaptiveBitrateControllerTest, LanPFrameParityAttacksOnWireLossAndDecaysAfterFifteenSpotlessSamples) {
    AdaptiveBitrateController controller(2000, 100000, 35000, false);
    auto lossy = cleanLan();
    lossy.rawWireLoss = 0.01;
    auto slightlyLossy = cleanLan();
    slightlyLossy.rawWireLoss = 0.005;
    EXPECT_EQ(controller.onLanQualitySample(lossy).pFrameFecRatio, 0);
    EXPECT_EQ(controller.onLanQualitySample(lossy).pFrameFecRatio, 0.1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(controller.onLanQualitySample(cleanLan()).pFrameFecRatio, 0.1);
    EXPECT_EQ(controller.onLanQualitySample(slightlyLossy).pFrameFecRatio, 0.1);  // restarts the count
    for (int i = 0; i < 14; ++i) EXPECT_EQ(controller.onLanQualitySample(cleanLan()).pFrameFecRatio, 0.1) << i;
    EXPECT_EQ(controller.onLanQualitySample(cleanLan()).pFrameFecRatio, 0);
    EXPECT_EQ(controller.currentLanPFrameFecRatio(), 0);
}

TEST(AdaptiveBitrateControllerTest, LanEncoderBitrateStaysWithinTheBudgetAndTheMinimum) {
    AdaptiveBitrateController pinned(5000, 5000, 5000, false);
    EXPECT_EQ(pinned.onLanQualitySample(cleanLan()), lan(5000, 5000, 0, false));
    EXPECT_EQ(pinned.onLanQualitySample(withDrop(0.5)), lan(5000, 5000, 0.1, false));
}

TEST(AdaptiveBitrateControllerTest, UpdateBoundsClampsAndForgetsTheLossCeiling) {
    AdaptiveBitrateController controller(2000, 100000, 35000, false);
    for (int i = 0; i < 3; ++i) (void)controller.onLanQualitySample(cleanLan());
    (void)controller.onLanQualitySample(withDrop(0.05));
    (void)controller.onLanQualitySample(withDrop(0.05));  // ceiling 33250
    controller.updateBounds(2000, 100000);
    for (int i = 0; i < 3; ++i) (void)controller.onLanQualitySample(cleanLan());
    EXPECT_EQ(controller.currentBitrateKbps(), 34716);  // 1.15 × 30187.5, no ceiling
    controller.updateBounds(40000, 30000);              // max raised to the min
    EXPECT_EQ(controller.currentBitrateKbps(), 40000);
}

}  // namespace
}  // namespace orvane
