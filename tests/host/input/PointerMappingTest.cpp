#include "host/input/PointerMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace pointer_mapping_test {
namespace {

constexpr Rect virtualBounds{1920, 0, 1280, 800};

TEST(PointerMappingTest, NormalisedPointsLandInsideTheUsableArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        CaptureMode mode;
        Point expected;
    } cases[] = {
        {0, 0, CaptureMode::virtualDisplay, {1920, 0}},       {1, 1, CaptureMode::virtualDisplay, {3199, 794}},
        {1, 1, CaptureMode::appStage, {3199, 794}},           {1, 1, CaptureMode::physicalDisplay, {3199, 799}},
        {1, 1, CaptureMode::singleWindow, {3199, 799}},       {-0.5, 7, CaptureMode::virtualDisplay, {1920, 794}},
        {nan, 0.5, CaptureMode::virtualDisplay, {3199, 397}}, {0.5, 0.5, CaptureMode::virtualDisplay, {2559.5, 397}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << toString(c.mode));
        EXPECT_EQ(PointerMapping::mapNormalized(c.x, c.y, virtualBounds, c.mode), c.expected);
    }
    // A frame lower than its inset keeps its top edge.
    EXPECT_EQ(PointerMapping::mapNormalized(1, 1, {0, 0, 100, 4}, CaptureMode::virtualDisplay), (Point{99, 1}));
}

TEST(PointerMappingTest, RelativeMovesStayInsideAndPushingDownLosesItsDelta) {
    struct Case {
        const char* what;
        Point start;
        double dx, dy;
        PointerMapping::RelativeMove expected;
    } cases[] = {
        {"inside", {2000, 100}, 10, -5, {{2010, 95}, 10, -5}},
        {"down against the bottom", {2000, 790}, 0, 20, {{2000, 794}, 0, 0}},
        {"up from the bottom", {2000, 794}, 0, -20, {{2000, 774}, 0, -20}},
        {"past the right edge", {3190, 100}, 50, 0, {{3199, 100}, 50, 0}},
        {"past the top left", {1925, 5}, -50, -50, {{1920, 0}, -50, -50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PointerMapping::relativeMove(c.start, c.dx, c.dy, virtualBounds, CaptureMode::virtualDisplay),
                  c.expected);
    }
}

TEST(PointerMappingTest, AButtonWithoutPositionPrefersAFreshStoredPoint) {
    const Point stored{2000, 100};
    const Point live{2500, 400};
    EXPECT_EQ(PointerMapping::buttonPointWithoutPosition(virtualBounds, live, stored, 0.1), stored);
    EXPECT_EQ(PointerMapping::buttonPointWithoutPosition(virtualBounds, live, stored, 1.0), live);
    EXPECT_EQ(PointerMapping::buttonPointWithoutPosition(virtualBounds, {10, 10}, stored, 1.0), stored);
    EXPECT_EQ(PointerMapping::buttonPointWithoutPosition(virtualBounds, {10, 10}, Point{5, 5}, 0.1),
              virtualBounds.centre());
    EXPECT_EQ(PointerMapping::confine({10, 10}, virtualBounds, std::nullopt), virtualBounds.centre());
}

TEST(LeftClickSnapTest, ASecondClickNearAndSoonLandsOnTheFirst) {
    const Point first{2000, 100};
    struct Case {
        const char* what;
        double secondDownAt;  // seconds after the first click's up
        Point second;
        uint8_t count;
        bool snaps;
    } cases[] = {
        {"0.5 s, 30 pt, count 2", 0.5, {2030, 100}, 2, true},
        {"40 pt away", 0.5, {2040, 100}, 2, false},
        {"0.6 s later", 0.6, {2030, 100}, 2, false},
        {"count 1", 0.5, {2030, 100}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LeftClickSnap snap;
        EXPECT_EQ(snap.down(first, 1, 10.0), first);
        EXPECT_EQ(snap.up(first, 10.1), first);
        const Point expected = c.snaps ? first : c.second;
        EXPECT_EQ(snap.down(c.second, c.count, 10.1 + c.secondDownAt), expected);
        EXPECT_EQ(snap.up(c.second, 10.2 + c.secondDownAt), expected);
        EXPECT_FALSE(snap.activeSnapped);
    }
}

}  // namespace
}  // namespace pointer_mapping_test
}  // namespace orvane
