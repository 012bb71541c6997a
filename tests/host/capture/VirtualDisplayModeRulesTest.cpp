#include "host/capture/VirtualDisplayModeRules.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/capture/VirtualDisplayError.h"
#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace {

using Rules = VirtualDisplayModeRules;
using test::request;

TEST(VirtualDisplayConfigurationTest, NormalisesSizesScalesAndRates) {
    struct Case {
        int64_t width, height;
        double scale, rate;
        int64_t wantWidth, wantHeight;
        double wantScale, wantRate;
        int64_t logicalWidth, logicalHeight;
    };
    const Case cases[] = {
        {1001, 700, 2.0, 100, 1000, 720, 2, 120, 500, 360},  // HiDPI: nearest multiple of 4, at least 720
        {1921, 1081, 1.0, 75, 1920, 1080, 1, 60, 1920, 1080},
        {20000, 300, 1.0, 60, 16384, 360, 1, 60, 16384, 360},
        {1002, 1006, 1.5, 90, 1004, 1008, 2, 120, 502, 504},  // halves round up; 1.5 and 90 are the thresholds
        {2421, 1669, 1.49, 89.9, 2420, 1668, 1, 60, 2420, 1668},
        {-5, 0, 2.0, -1, 720, 720, 2, 60, 360, 360},  // nonsense from a client lands on the floors
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " @" << c.scale << " " << c.rate);
        const auto config = request(c.width, c.height, c.scale, c.rate);
        EXPECT_EQ(config.pixelWidth(), c.wantWidth);
        EXPECT_EQ(config.pixelHeight(), c.wantHeight);
        EXPECT_EQ(config.scaleFactor(), c.wantScale);
        EXPECT_EQ(config.refreshRate(), c.wantRate);
        EXPECT_EQ(config.logicalWidth(), c.logicalWidth);
        EXPECT_EQ(config.logicalHeight(), c.logicalHeight);
    }
    EXPECT_EQ(request(1920, 1080, 1, 60), request(1921, 1081, 1, 75));
    EXPECT_NE(request(1920, 1080, 1, 60), (VirtualDisplayConfiguration{1920, 1080, 1, 60, "Other"}));
}

TEST(VirtualDisplayErrorTest, DescriptionsAreTheUserFacingTexts) {
    EXPECT_EQ(message(VirtualDisplayError::allocationFailed("CGVirtualDisplayDescriptor")),
              "Failed to instantiate CGVirtualDisplayDescriptor via Objective-C runtime.");
    EXPECT_EQ(message(VirtualDisplayError::runtimeClassesUnavailable()),
              "CGVirtualDisplay runtime classes are unavailable on this macOS version.");
    EXPECT_EQ(message(VirtualDisplayError::applySettingsFailed()),
              "CGVirtualDisplay.applySettings rejected the requested display modes.");
    EXPECT_EQ(message(VirtualDisplayError::invalidDisplayID()),
              "Created virtual display returned kCGNullDirectDisplay.");
}

TEST(VirtualDisplayModeRulesTest, DescriptorDeclaresAtLeast3840PixelsAndAPhysicalSizeFromTheSmallerSide) {
    struct Case {
        VirtualDisplayConfiguration config;
        uint32_t maxPixels;
        double millimetres;
    };
    const Case cases[] = {
        {request(2420, 1668, 2, 60), 3840, 187.47},  // 1668 ÷ 226 × 25.4
        {request(1920, 1080, 1, 60), 3840, 242.76},  // 1080 ÷ 113 × 25.4
        {request(720, 720, 2, 60), 3840, 120},       // 80.9, raised to the floor
        {request(5120, 2880, 2, 60), 5120, 323.68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.config.pixelWidth() << "x" << c.config.pixelHeight());
        const auto geometry = Rules::descriptorGeometry(c.config);
        EXPECT_EQ(geometry.maxPixels, c.maxPixels);
        EXPECT_NEAR(geometry.sizeMillimeters, c.millimetres, 0.01);
    }
}

TEST(VirtualDisplayModeRulesTest, OfferedModesListTheRequestedRateFirstThenTheTurnedSizes) {
    using Modes = std::vector<VirtualDisplayMode>;
    EXPECT_EQ(Rules::offeredModes(1920, 1080, 1, 60),
              (Modes{{1920, 1080, 60}, {1920, 1080, 120}, {1080, 1920, 60}, {1080, 1920, 120}}));
    EXPECT_EQ(Rules::offeredModes(2420, 1668, 2, 120),
              (Modes{{1210, 834, 120}, {1210, 834, 60}, {834, 1210, 120}, {834, 1210, 60}}));
    // A rate away from both comes first; a square offers no turned twin; under 720 pixels a HiDPI side is 360 points.
    EXPECT_EQ(Rules::offeredModes(700, 700, 2, 100), (Modes{{360, 360, 100}, {360, 360, 120}, {360, 360, 60}}));
    EXPECT_EQ(Rules::offeredModes(1920, 1080, 1, 61),
              (Modes{{1920, 1080, 60}, {1920, 1080, 120}, {1080, 1920, 60}, {1080, 1920, 120}}));
}

TEST(VirtualDisplayModeRulesTest, ScoresAndMatches) {
    const auto fullHD = request(1920, 1080, 1, 60);
    const auto hiDPI = request(2420, 1668, 2, 60);  // 1210 × 834 points
    struct Case {
        const char* what;
        DisplayMode mode;
        const VirtualDisplayConfiguration& config;
        int score;
        bool exact, loose, looseWithRefresh;
    };
    const Case cases[] = {
        {"exact at 59.94 Hz", {1920, 1080, 1920, 1080, 59.94}, fullHD, 1870, true, true, true},
        {"right size at 120 Hz", {1920, 1080, 1920, 1080, 120}, fullHD, 1790, false, true, false},
        {"one pixel per point", {1210, 834, 1210, 834, 60}, hiDPI, 620, false, false, false},
        {"4 points and 8 pixels off", {1214, 834, 2428, 1668, 60}, hiDPI, 370, false, true, true},
        {"exact HiDPI", {1210, 834, 2420, 1668, 60}, hiDPI, 1870, true, true, true},
        {"turned", {834, 1210, 1668, 2420, 60}, hiDPI, 370, false, false, false},
        {"slow rate", {1920, 1080, 1920, 1080, 50}, fullHD, 1750, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto scored = Rules::score(c.mode, c.config);
        EXPECT_EQ(scored.score, c.score);
        EXPECT_EQ(scored.isExact && scored.refreshMatches, c.exact);
        EXPECT_EQ(Rules::matchesExactly(c.mode, c.config), c.exact);
        EXPECT_EQ(Rules::matchesLoosely(c.mode, c.config), c.loose);
        EXPECT_EQ(Rules::matchesLooselyWithRefresh(c.mode, c.config), c.looseWithRefresh);
    }
}

TEST(VirtualDisplayModeRulesTest, LooseMatchesTellSquaresApart) {
    const auto square = request(1800, 1800, 2, 60);  // 900 × 900 points
    const DisplayMode landscape{905, 900, 1810, 1800, 60};
    // A square request is not landscape, so a landscape mode misses the plain
    // loose match but passes the one with refresh, which takes any orientation.
    EXPECT_FALSE(Rules::matchesLoosely(landscape, square));
    EXPECT_TRUE(Rules::matchesLooselyWithRefresh(landscape, square));
    EXPECT_TRUE(Rules::matchesLoosely({900, 905, 1800, 1810, 60}, square));
}

TEST(VirtualDisplayModeRulesTest, BestAndClosestPickTheFirstOnATie) {
    const auto config = request(1920, 1080, 1, 60);
    const std::vector<DisplayMode> modes = {
        {1920, 1080, 1920, 1080, 120}, {1920, 1080, 1920, 1080, 61}, {1920, 1080, 1920, 1080, 59}};
    EXPECT_EQ(Rules::best(modes, config)->mode.refreshRateHz, 61);
    EXPECT_EQ(Rules::closestExactMode(modes, config)->refreshRateHz, 61);
    EXPECT_FALSE(Rules::best({}, config).has_value());
    EXPECT_FALSE(Rules::closestExactMode(std::vector<DisplayMode>{modes[0]}, config).has_value());
}

TEST(VirtualDisplayModeRulesTest, RotationIsZeroOrNinetyOnlyFromAMatchingCanvas) {
    const auto canvas = request(2420, 1668, 2, 60);
    EXPECT_EQ(Rules::rotationBetween(canvas, request(2420, 1668, 2, 60)), 0u);
    EXPECT_EQ(Rules::rotationBetween(canvas, request(1668, 2420, 2, 60)), 90u);
    EXPECT_FALSE(Rules::rotationBetween(canvas, request(1668, 2420, 1, 60)));                      // HiDPI differs
    EXPECT_FALSE(Rules::rotationBetween(canvas, request(1668, 2420, 2, 120)));                     // rate differs
    EXPECT_FALSE(Rules::rotationBetween(canvas, request(1920, 1080, 2, 60)));                      // another size
    EXPECT_FALSE(Rules::rotationBetween(request(1800, 1800, 2, 60), request(1800, 1800, 2, 60)));  // square
}

TEST(VirtualDisplayModeRulesTest, TurnedBoundsShowTheOrientationOrTheSize) {
    const auto portrait = request(1668, 2420, 2, 60);  // 834 × 1210 points
    EXPECT_TRUE(Rules::boundsShowRotation({0, 0, 834, 1210}, portrait));
    EXPECT_TRUE(Rules::boundsShowRotation({0, 0, 1000, 1000}, portrait));  // not wider than high
    EXPECT_FALSE(Rules::boundsShowRotation({0, 0, 1210, 834}, portrait));
    EXPECT_FALSE(Rules::boundsShowRotation({0, 0, 290, 1210}, portrait));  // too narrow
    // A square request expects "not landscape", and a size within 8 points passes either way.
    const auto square = request(1800, 1800, 2, 60);
    EXPECT_TRUE(Rules::boundsShowRotation({0, 0, 905, 900}, square));
    EXPECT_FALSE(Rules::boundsShowRotation({0, 0, 920, 900}, square));
}

TEST(VirtualDisplayModeRulesTest, DockListLiesOnTheDisplayWithTwelvePointsOfSlack) {
    const Rect display{0, 0, 1920, 1080};
    struct Case {
        Rect list;
        bool onDisplay;
    };
    const Case cases[] = {
        {{360, 1040, 1200, 80}, true},                                   // its top is on the display
        {{360, 1200, 1200, 80}, false},                                  // below it
        {{360, 1092, 1200, 80}, true},  {{360, 1093, 1200, 80}, false},  // the slack at the bottom
        {{-12, 1000, 1200, 80}, true},  {{-13, 1000, 1200, 80}, false},  // and at the left
        {{1852, 200, 80, 600}, true},                                    // a vertical list at the right edge
        {{-92, 200, 80, 600}, true},    {{-93, 200, 80, 600}, false},
        {{1852, 500, 80, 600}, false},  // its bottom hangs 20 points out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.list.x << "," << c.list.y << " " << c.list.width << "x" << c.list.height);
        EXPECT_EQ(Rules::dockListLiesOnDisplay(c.list, display), c.onDisplay);
    }
}

}  // namespace
}  // namespace orvane
