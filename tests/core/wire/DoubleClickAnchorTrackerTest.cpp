#include "core/wire/DoubleClickAnchorTracker.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace {

using Resolved = DoubleClickAnchorTracker::ResolvedClick;

TEST(DoubleClickAnchorTrackerTest, SeriesSnapsToTheFirstClick) {
    DoubleClickAnchorTracker tracker;
    EXPECT_EQ(tracker.registerClick(100, 100, 0.1, 0.2, 0.0), (Resolved{1, 0.1, 0.2, false}));
    EXPECT_EQ(tracker.activeAnchorIfWithinWindow(131, 100, 0.44),
              (DoubleClickAnchorTracker::NormalizedPoint{0.1, 0.2}));
    EXPECT_EQ(tracker.registerClick(131, 100, 0.3, 0.4, 0.44), (Resolved{2, 0.1, 0.2, true}));
    EXPECT_EQ(tracker.registerClick(100, 131, 0.3, 0.4, 0.80), (Resolved{3, 0.1, 0.2, true}));
    EXPECT_EQ(tracker.registerClick(100, 100, 0.3, 0.4, 1.00), (Resolved{3, 0.1, 0.2, true}));
}

TEST(DoubleClickAnchorTrackerTest, LimitsAreStrict) {
    struct Case {
        const char* what;
        double viewX, timestamp;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{"exactly 0.45 s later", 100, 0.45},
                          {"exactly 32 pt away", 132, 0.1},
                          {"earlier than the last click", 100, -0.1},
                          {"NaN position", nan, 0.1},
                          {"NaN time", 100, nan}};
    for (const auto& c : cases) {
        DoubleClickAnchorTracker tracker;
        tracker.registerClick(100, 100, 0.1, 0.2, 0.0);
        EXPECT_EQ(tracker.activeAnchorIfWithinWindow(c.viewX, 100, c.timestamp, 0.45, 32), std::nullopt) << c.what;
        const auto resolved = tracker.registerClick(c.viewX, 100, 0.7, 0.8, c.timestamp, 0.45, 32);
        EXPECT_EQ(resolved, (Resolved{1, 0.7, 0.8, false})) << c.what;
    }
}

TEST(DoubleClickAnchorTrackerTest, PrecisionPointerUsesTheTighterDistance) {
    DoubleClickAnchorTracker tracker;
    tracker.registerClick(0, 0, 0.5, 0.5, 0.0);
    EXPECT_EQ(tracker
                  .registerClick(10, 0, 0.6, 0.6, 0.1, DoubleClickAnchorTracker::defaultMaxIntervalSeconds,
                                 DoubleClickAnchorTracker::precisionPointerMaxDistancePt)
                  .clickCount,
              1);
}

TEST(DoubleClickAnchorTrackerTest, ResetStartsANewSeriesButKeepsAnchorPositions) {
    DoubleClickAnchorTracker tracker;
    tracker.registerClick(10, 20, 0.1, 0.2, 5.0);
    tracker.reset();
    EXPECT_EQ(tracker.lastClickTimestamp, -1);
    EXPECT_FALSE(tracker.hasAnchor);
    EXPECT_EQ(tracker.consecutiveClickCount, 0);
    EXPECT_EQ(tracker.anchorViewX, 10);
    EXPECT_EQ(tracker.anchorNormalizedY, 0.2);
    EXPECT_EQ(tracker.registerClick(10, 20, 0.3, 0.4, 5.1), (Resolved{1, 0.3, 0.4, false}));
    EXPECT_EQ(DoubleClickAnchorTracker{}, (DoubleClickAnchorTracker{-1, 0, 0, 0.5, 0.5, false, 0}));
}

}  // namespace
}  // namespace orvane
