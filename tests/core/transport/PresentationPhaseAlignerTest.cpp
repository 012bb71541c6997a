#include "core/transport/PresentationPhaseAligner.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/transport/LatestFrameConvergencePolicy.h"
#include "support/HostileDoubles.h"

namespace orvane {
namespace {

TEST(PresentationPhaseAlignerTest, FrameQueueConvergesOnTheNewestFrame) {
    const LatestFrameConvergencePolicy depth3(3);
    EXPECT_EQ(depth3.overflowDiscardCount(5), 3);
    EXPECT_EQ(depth3.overflowDiscardCount(2), 0);
    EXPECT_EQ(depth3.overflowDiscardCount(INT_MIN), 0);
    EXPECT_EQ(LatestFrameConvergencePolicy(0).maxDepth(), 1);
    EXPECT_EQ(LatestFrameConvergencePolicy(INT_MIN).overflowDiscardCount(INT_MAX), INT_MAX);

    EXPECT_EQ(LatestFrameConvergencePolicy::popSkipCount(4, 1), 2);
    EXPECT_EQ(LatestFrameConvergencePolicy::popSkipCount(4, 0), 3);
    EXPECT_EQ(LatestFrameConvergencePolicy::popSkipCount(1, 1), 0);
    EXPECT_EQ(LatestFrameConvergencePolicy::popSkipCount(0, 0), 0);
    EXPECT_EQ(LatestFrameConvergencePolicy::popSkipCount(INT_MIN, -1), 0);
}

TEST(PresentationPhaseAlignerTest, FollowsTheArrivalRateAndReservesAFrameNearRefresh) {
    PresentationPhaseAligner aligner(0.25);
    aligner.noteArrival(10.0);  // first arrival: only remembered
    EXPECT_EQ(aligner.arrivalRateHz(), 0);
    aligner.noteArrival(10.02);  // 50 Hz sets the rate
    EXPECT_NEAR(aligner.arrivalRateHz(), 50, 1e-9);
    aligner.noteArrival(10.045);  // 40 Hz blends in at 0.25
    EXPECT_NEAR(aligner.arrivalRateHz(), 47.5, 1e-9);
    aligner.noteArrival(10.6);  // a pause of 0.555 s is no rate
    aligner.noteArrival(10.6);  // nor is a repeat
    EXPECT_NEAR(aligner.arrivalRateHz(), 47.5, 1e-9);
    EXPECT_EQ(aligner.previousArrivalTime(), std::chrono::duration<double>(10.6));

    EXPECT_EQ(aligner.reserveFrames(60), 1);  // 47.5 ≥ 36
    EXPECT_EQ(aligner.reserveFrames(80), 0);  // 47.5 < 48
    EXPECT_EQ(aligner.reserveFrames(0), 0);

    aligner.noteStarvedTick();
    aligner.noteSuperseded(3);
    aligner.noteSuperseded(-5);
    EXPECT_EQ(aligner.starvedTicks(), 1u);
    EXPECT_EQ(aligner.supersededFrames(), 3u);
    aligner.reset();
    EXPECT_EQ(aligner, PresentationPhaseAligner(0.25));
}

TEST(PresentationPhaseAlignerTest, SmoothingAndTimesOutOfRange) {
    EXPECT_EQ(PresentationPhaseAligner(0.001).smoothing(), 0.01);
    EXPECT_EQ(PresentationPhaseAligner(0.9).smoothing(), 0.5);
    for (double bad : test::hostileDoubles) {
        SCOPED_TRACE(bad);
        const double smoothing = PresentationPhaseAligner(bad).smoothing();
        EXPECT_TRUE(smoothing >= 0.01 && smoothing <= 0.5);

        // A bad time neither poisons the rate nor blocks the next good pair.
        PresentationPhaseAligner aligner(0.5);
        aligner.noteArrival(1.0);
        aligner.noteArrival(bad);
        aligner.noteArrival(2.0);
        aligner.noteArrival(2.01);
        EXPECT_NEAR(aligner.arrivalRateHz(), 100, 1e-6);
        EXPECT_EQ(aligner.reserveFrames(bad), bad > 0 && bad <= 100 / 0.6 ? 1 : 0);
    }
    EXPECT_EQ(PresentationPhaseAligner(std::numeric_limits<double>::quiet_NaN()).smoothing(), 0.01);
}

}  // namespace
}  // namespace orvane
