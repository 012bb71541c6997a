#include "host/catalog/StagingGeometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

const Rect main1440{0, 0, 1440, 900};

TEST(StagingGeometryTest, StageRectLeavesTheTopInsetAndKeepsTheMinimumSize) {
    struct Case {
        const char* name;
        Rect target;
        std::optional<Rect> stage;
    };
    const std::vector<Case> cases{
        {"smallest display", {100, 50, 300, 240}, Rect{100, 74, 320, 240}},
        {"too narrow", {0, 0, 299, 500}, std::nullopt},
        {"too low", {0, 0, 500, 239}, std::nullopt},
        {"inset capped at 30", {1920, 0, 1600, 400}, Rect{1920, 30, 1600, 370}},
        {"wide display", {1920, 0, 1600, 1030}, Rect{1920, 30, 1600, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StagingGeometry::stageRect(c.target), c.stage);
    }
}

TEST(StagingGeometryTest, ClampKeepsFramesInsideTheMainDisplay) {
    struct Case {
        const char* name;
        Rect frame;
        Rect clamped;
    };
    const std::vector<Case> cases{
        {"larger than the display", {-300, -50, 5000, 3000}, {8, 32, 1424, 828}},
        {"far right", {9000, 200, 900, 600}, {532, 200, 900, 600}},
        {"tiny", {100, 100, 50, 40}, {100, 100, 320, 240}},
        {"fractions floored", {100.7, 200.9, 800.5, 600.2}, {100, 200, 800, 600}},
        {"inside stays", {420, 240, 900, 560}, {420, 240, 900, 560}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StagingGeometry::clampToMainDisplay(c.frame, main1440), c.clamped);
    }
}

TEST(StagingGeometryTest, FrameToRememberFallsBackToTheCentredDefaultPastFortyFivePercent) {
    const Rect target{1440, 0, 1600, 1000};
    // 1000 wide: 460 on the target is 46 %, 450 is exactly 45 %.
    const Rect fortySix{1440 - 540, 100, 1000, 600};
    const Rect fortyFive{1440 - 550, 100, 1000, 600};
    struct Case {
        const char* name;
        std::optional<Rect> current;
        Rect remembered;
    };
    const std::vector<Case> cases{
        {"46 % on the target", fortySix, {201, 48, 1036, 702}},
        {"45 % on the target", fortyFive, StagingGeometry::clampToMainDisplay(fortyFive, main1440)},
        {"unknown frame", std::nullopt, {201, 48, 1036, 702}},
        {"smaller than 200 x 160", Rect{10, 10, 199, 400}, {201, 48, 1036, 702}},
        {"off the target", Rect{420, 240, 900, 560}, {420, 240, 900, 560}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StagingGeometry::frameToRemember(c.current, target, main1440), c.remembered);
    }
}

TEST(StagingGeometryTest, MovedWindowsKeepTheirSizeCentredOrFillTheStage) {
    const Rect stage{1920, 30, 1600, 1000};
    struct Case {
        const char* name;
        std::optional<Rect> current;
        Rect target;
    };
    const std::vector<Case> cases{
        {"fits: centred", Rect{0, 0, 1000, 700}, {2220, 180, 1000, 700}},
        {"narrower than 180: the stage", Rect{0, 0, 170, 500}, stage},
        {"unknown: the stage", std::nullopt, stage},
        {"larger: shrunk to the stage", Rect{0, 0, 4000, 3000}, stage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StagingGeometry::moveTargetFrame(c.current, stage), c.target);
    }
}

TEST(StagingGeometryTest, MostlyInsideNeedsSizeAndShare) {
    const Rect bounds{0, 0, 1000, 1000};
    EXPECT_TRUE(StagingGeometry::isMostlyInside({0, 0, 140, 100}, bounds));
    EXPECT_FALSE(StagingGeometry::isMostlyInside({0, 0, 139, 100}, bounds));
    EXPECT_TRUE(StagingGeometry::isMostlyInside({550, 0, 1000, 500}, bounds));   // 45 %
    EXPECT_FALSE(StagingGeometry::isMostlyInside({560, 0, 1000, 500}, bounds));  // 44 %
    EXPECT_FALSE(StagingGeometry::isMostlyInside({1000, 0, 500, 500}, bounds));  // touches only
}

TEST(StagingGeometryTest, ShowingOnADisplayNeedsEightyBySixtyPoints) {
    const std::vector<Rect> displays{{0, 0, 1440, 900}, {1440, 0, 1600, 1000}};
    EXPECT_TRUE(StagingGeometry::showsOnAnyDisplay({-900 + 100, 100, 900, 100}, displays));  // 100 x 100
    EXPECT_FALSE(StagingGeometry::showsOnAnyDisplay({-900 + 79, 100, 900, 300}, displays));  // 79 x 300
    EXPECT_FALSE(StagingGeometry::showsOnAnyDisplay({9000, 100, 900, 600}, displays));
}

TEST(StagingGeometryTest, SmallWindowsAndMatchingDisplays) {
    const Rect stage{0, 30, 1600, 1000};
    EXPECT_TRUE(StagingGeometry::fitsStageAsSmallWindow({0, 0, 559, 900}, stage));
    EXPECT_FALSE(StagingGeometry::fitsStageAsSmallWindow({0, 0, 560, 500}, stage));
    EXPECT_FALSE(StagingGeometry::fitsStageAsSmallWindow({0, 0, 1700, 300}, stage));
    const std::vector<Rect> displays{{0, 0, 1440, 900}, {1925, 5, 1595, 400}};
    EXPECT_EQ(StagingGeometry::matchingDisplay(displays, {1920, 0, 1600, 1030}), (Rect{1925, 5, 1595, 400}));
    EXPECT_EQ(StagingGeometry::matchingDisplay(displays, {1934, 0, 1600, 1030}), std::nullopt);
}

}  // namespace
}  // namespace orvane
