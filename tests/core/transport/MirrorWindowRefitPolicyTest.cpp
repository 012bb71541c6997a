#include "core/transport/MirrorWindowRefitPolicy.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/HostileDoubles.h"

namespace orvane {
namespace mirror_window_refit_policy_test {
namespace {

using Policy = MirrorWindowRefitPolicy;
using Rect = MirrorWindowRect;
using Decision = MirrorWindowRefitDecision;

constexpr Rect portraitArea{0, 25, 1080, 1895};
constexpr Rect landscapeArea{0, 25, 1920, 1055};

TEST(MirrorWindowRefitPolicyTest, RefitsWindowsIntoTheTurnedArea) {
    struct Case {
        const char* name;
        Policy::DecideInput input;
        Decision expected;
    };
    const auto afterTurn = [](Rect window) {
        return Policy::DecideInput{.currentFrame = window,
                                   .preRotationFrame = window,
                                   .previousUsableBounds = portraitArea,
                                   .targetUsableBounds = landscapeArea,
                                   .tolerance = 6};
    };
    const auto unrecorded = [](Rect window, std::optional<Rect> previousArea) {
        return Policy::DecideInput{.currentFrame = window,
                                   .previousUsableBounds = previousArea,
                                   .targetUsableBounds = landscapeArea,
                                   .tolerance = 6};
    };
    const Case cases[] = {
        {"filled the old area", afterTurn(portraitArea), Decision::refit(landscapeArea)},
        {"relative placement", afterTurn({100, 500, 540, 1400}), Decision::refit({178, 289, 960, 779})},
        {"narrow: clamp rule", afterTurn({100, 500, 300, 600}), Decision::refit({100, 480, 300, 600})},
        {"clamp rule, inside", afterTurn({100, 500, 300, 400}), Decision::keep()},
        {"no recorded frame, full width", unrecorded({0, 30, 1075, 1000}, portraitArea),
         Decision::refit(landscapeArea)},
        {"no recorded frame, narrower", unrecorded({0, 30, 860, 1000}, portraitArea), Decision::keep()},
        {"no old area", unrecorded({1500, 900, 600, 400}, std::nullopt), Decision::refit({1320, 680, 600, 400})},
        {"no old area, fits", unrecorded({1500, 900, 300, 100}, std::nullopt), Decision::keep()},
        {"within tolerance outside", unrecorded({-6, 19, 300, 100}, std::nullopt), Decision::keep()},
        {"beyond tolerance outside", unrecorded({-7, 25, 300, 100}, std::nullopt), Decision::refit({0, 25, 300, 100})},
        {"old area too small", unrecorded({1500, 900, 600, 400}, Rect{0, 0, 299, 1000}),
         Decision::refit({1320, 680, 600, 400})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::decide(c.input), c.expected);
    }
}

TEST(MirrorWindowRefitPolicyTest, SmallAndNarrowTargets) {
    for (Rect target : {Rect{0, 0, 299, 1000}, Rect{0, 0, 1000, 199}}) {
        EXPECT_EQ(Policy::decide({.currentFrame = {5000, 5000, 10, 10},
                                  .preRotationFrame = portraitArea,
                                  .previousUsableBounds = portraitArea,
                                  .targetUsableBounds = target,
                                  .tolerance = 6}),
                  Decision::keep());
    }
    const auto fromPortrait = [](Rect preRotation, Rect target) {
        return Policy::decide({.currentFrame = {500, 900, 540, 1400},
                               .preRotationFrame = preRotation,
                               .previousUsableBounds = portraitArea,
                               .targetUsableBounds = target,
                               .tolerance = 6});
    };
    // Under 820 wide, a window of most of the old height fills; at 820 it keeps its relative place.
    EXPECT_EQ(fromPortrait({100, 500, 540, 1600}, {0, 0, 800, 230}), Decision::refit({0, 0, 800, 230}));
    EXPECT_EQ(fromPortrait({100, 500, 540, 1600}, {0, 0, 820, 230}), Decision::refit({76, 0, 410, 230}));
    // Relative placement in a target narrower than its 320 × 240 minimum takes the target's size.
    EXPECT_EQ(fromPortrait({100, 500, 420, 1400}, {0, 0, 300, 230}), Decision::refit({0, 0, 300, 230}));
}

TEST(MirrorWindowRefitPolicyTest, UsableFrameOfADisplay) {
    const Rect bounds{0, 0, 1920, 1080};
    EXPECT_EQ(Policy::quartzUsableFrame(bounds, bounds, Rect{0, 0, 1920, 1055}, 30), (Rect{0, 25, 1920, 1055}));
    EXPECT_EQ(Policy::quartzUsableFrame(bounds, std::nullopt, Rect{0, 0, 1920, 1055}, 30), (Rect{0, 30, 1920, 1050}));
    EXPECT_EQ(Policy::quartzUsableFrame({1920, 0, 1080, 1920}, Rect{0, 0, 1080, 1920}, Rect{0, 80, 1000, 1815}, 30),
              (Rect{1920, 25, 1000, 1815}));
    // A screen frame of another size, or a visible frame under 300 × 200, falls back.
    EXPECT_EQ(Policy::quartzUsableFrame(bounds, Rect{0, 0, 1925, 1080}, Rect{0, 0, 1920, 1055}, 30),
              (Rect{0, 30, 1920, 1050}));
    EXPECT_EQ(Policy::quartzUsableFrame(bounds, bounds, Rect{0, 0, 1920, 199}, 30), (Rect{0, 30, 1920, 1050}));
    // The fallback inset is at most a tenth of the height, and sizes never fall under 300 × 200.
    EXPECT_EQ(Policy::quartzUsableFrame({0.4, 0.5, 100, 150}, std::nullopt, std::nullopt, 30), (Rect{0, 16, 300, 200}));
    EXPECT_EQ(Policy::quartzUsableFrame({-0.5, 0, 1920, 1080}, std::nullopt, std::nullopt, 30),
              (Rect{-1, 30, 1920, 1050}));
}

TEST(MirrorWindowRefitPolicyTest, ValuesThatAreNotFiniteNeverMoveAWindowThere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : test::hostileDoubles) {
        SCOPED_TRACE(bad);
        const Rect badRect{bad, bad, bad, bad};
        const Rect usable = Policy::quartzUsableFrame(badRect, badRect, badRect, bad);
        EXPECT_GE(usable.width, 300);
        EXPECT_GE(usable.height, 200);
        const Rect fallback = Policy::quartzUsableFrame({0, 0, 1920, 1080}, badRect, badRect, bad);
        EXPECT_GE(fallback.width, 300);
        EXPECT_GE(fallback.height, 200);

        const auto sane = [](const Decision& d) {
            const Rect& f = d.frame;
            return d == Decision::keep() ||
                   (std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height));
        };
        const Policy::DecideInput inputs[] = {
            {.currentFrame = badRect, .targetUsableBounds = landscapeArea, .tolerance = 6},
            {.currentFrame = {0, 0, 10, 10}, .targetUsableBounds = {bad, 25, 1920, 1055}, .tolerance = 6},
            {.currentFrame = {0, 0, 10, 10}, .targetUsableBounds = badRect, .tolerance = 6},
        };
        for (const auto& input : inputs) {
            const Decision decision = Policy::decide(input);
            EXPECT_TRUE(sane(decision));
            if (!std::isfinite(bad)) {
                EXPECT_EQ(decision, Decision::keep());
            }
        }
        const Policy::DecideInput nanTolerance{
            .currentFrame = {5000, 0, 10, 10}, .targetUsableBounds = landscapeArea, .tolerance = nan};
        EXPECT_EQ(Policy::decide(nanTolerance), Decision::keep());

        // A recorded frame or old area that is not finite counts as not recorded: the clamp rule.
        const Decision clamped = Policy::decide({.currentFrame = {1500, 900, 600, 400},
                                                 .preRotationFrame = badRect,
                                                 .previousUsableBounds = Rect{0, 25, 1080, bad},
                                                 .targetUsableBounds = landscapeArea,
                                                 .tolerance = 6});
        EXPECT_TRUE(sane(clamped));
        if (!std::isfinite(bad)) {
            EXPECT_EQ(clamped, Decision::refit({1320, 680, 600, 400}));
        }
    }
}

}  // namespace
}  // namespace mirror_window_refit_policy_test
}  // namespace orvane
