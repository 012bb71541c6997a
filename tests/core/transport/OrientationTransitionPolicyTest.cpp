#include "core/transport/OrientationTransitionPolicy.h"

#include <gtest/gtest.h>

#include "support/HostileDoubles.h"

namespace orvane {
namespace orientation_transition_policy_test {
namespace {

using Policy = OrientationTransitionPolicy;
using Kind = Policy::TransitionKind;

TEST(OrientationTransitionPolicyTest, AxisNamesAndViewportValidity) {
    EXPECT_EQ(toString(OrientationAxis::landscape), "landscape");
    EXPECT_EQ(orientationAxisFromString("portrait"), OrientationAxis::portrait);
    EXPECT_EQ(orientationAxisFromString("Portrait"), std::nullopt);
    EXPECT_EQ(orientationAxis(true), OrientationAxis::landscape);

    EXPECT_TRUE((ViewportMetrics{121, 121}.isValid()));
    EXPECT_FALSE((ViewportMetrics{120, 800}.isValid()));
    EXPECT_EQ((ViewportMetrics{300, 200}.shortEdge()), 200);
    EXPECT_EQ((ViewportMetrics{300, 200}.longEdge()), 300);

    EXPECT_EQ(OrientationGeneration{UINT64_MAX}.next(), OrientationGeneration::zero);
    EXPECT_TRUE(OrientationGeneration{3}.superseded(OrientationGeneration{4}));
    EXPECT_FALSE(OrientationGeneration{4}.superseded(OrientationGeneration{4}));
}

TEST(OrientationTransitionPolicyTest, ClassifiesViewportChanges) {
    const ViewportMetrics landscape{1180, 820};
    struct Case {
        std::optional<ViewportMetrics> previous;
        ViewportMetrics next;
        bool immediateFlip;
        Kind expected;
    };
    const Case cases[] = {
        {landscape, {820, 1180}, false, Kind::orientationFlip},
        {landscape, {1000, 820}, false, Kind::continuousResize},
        {landscape, {1184, 816}, false, Kind::none},  // 4 points on both edges
        {landscape, {1185, 820}, false, Kind::continuousResize},
        {landscape, {100, 800}, true, Kind::none},
        {landscape, {800, 120}, false, Kind::none},
        {std::nullopt, {820, 1180}, true, Kind::orientationFlip},
        {std::nullopt, {820, 1180}, false, Kind::none},
        {ViewportMetrics{120, 900}, {820, 1180}, false, Kind::none},
        {ViewportMetrics{1000, 1000}, {1000, 900}, false, Kind::orientationFlip},  // square counts as portrait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.next.width << "x" << c.next.height);
        EXPECT_EQ(Policy::classify(c.previous, c.next, c.immediateFlip), c.expected);
    }
    EXPECT_TRUE(Policy::isWithinSettledTolerance(landscape, {1212, 788}));
    EXPECT_FALSE(Policy::isWithinSettledTolerance(landscape, {1213, 820}));
}

TEST(OrientationTransitionPolicyTest, DecidesHoldDelayAndTransmission) {
    Policy::DecisionInput flip{.previous = ViewportMetrics{1180, 820},
                               .next = {820, 1180},
                               .isWindowsHost = true,
                               .generation = {7},
                               .latestGeneration = {7}};
    EXPECT_EQ(Policy::decide(flip), (Policy::Decision{.kind = Kind::orientationFlip,
                                                      .targetAxis = OrientationAxis::portrait,
                                                      .generation = {7},
                                                      .holdSeconds = 3.5,
                                                      .transmitDelayMilliseconds = 120,
                                                      .requestKeyframe = true,
                                                      .suppressWeakAlertSeconds = 4.0,
                                                      .shouldTransmit = true}));
    flip.latestGeneration = {8};
    EXPECT_FALSE(Policy::decide(flip).shouldTransmit);
    EXPECT_EQ(Policy::decide(flip).holdSeconds, 3.5);

    flip.isWindowsHost = false;
    flip.latestGeneration = {6};
    const auto mac = Policy::decide(flip);
    EXPECT_EQ(mac.holdSeconds, 2.4);
    EXPECT_EQ(mac.transmitDelayMilliseconds, 0);
    EXPECT_EQ(mac.suppressWeakAlertSeconds, 3.5);
    EXPECT_TRUE(mac.shouldTransmit);

    const auto resize =
        Policy::decide({.previous = ViewportMetrics{1180, 820}, .next = {1000, 820}, .generation = {2}});
    EXPECT_EQ(resize, (Policy::Decision{.kind = Kind::continuousResize,
                                        .targetAxis = OrientationAxis::landscape,
                                        .generation = {2},
                                        .transmitDelayMilliseconds = 350,
                                        .shouldTransmit = true}));
    const auto none = Policy::decide({.next = {1000, 820}, .generation = {2}});
    EXPECT_EQ(none, (Policy::Decision{.generation = {2}, .transmitDelayMilliseconds = 350}));
}

TEST(OrientationTransitionPolicyTest, CrossfadeIsASmoothstepOverATenthOfASecond) {
    const std::pair<double, double> cases[] = {
        {0.05, 0.5}, {0, 0}, {-1, 0}, {0.1, 1}, {5, 1}, {0.025, 0.15625},
    };
    for (auto [elapsed, alpha] : cases) EXPECT_DOUBLE_EQ(Policy::crossfadeAlpha(elapsed), alpha) << elapsed;
}

TEST(OrientationTransitionPolicyTest, RotatedNormalizedPointRoundTrips) {
    using Point = Policy::NormalizedPoint;
    const auto L = OrientationAxis::landscape;
    const auto P = OrientationAxis::portrait;
    EXPECT_EQ(Policy::rotatedNormalizedPoint(0.25, 0.1, L, L), (Point{0.25, 0.1}));
    const Point portrait = Policy::rotatedNormalizedPoint(0.25, 0.1, L, P);
    EXPECT_NEAR(portrait.x, 0.9, 1e-12);
    EXPECT_NEAR(portrait.y, 0.25, 1e-12);
    const Point back = Policy::rotatedNormalizedPoint(portrait.x, portrait.y, P, L);
    EXPECT_NEAR(back.x, 0.25, 1e-12);
    EXPECT_NEAR(back.y, 0.1, 1e-12);
}

TEST(OrientationTransitionPolicyTest, NonFiniteViewportsAndTimesLandOnDefaults) {
    for (double bad : test::hostileDoubles) {
        SCOPED_TRACE(bad);
        // Only a previous viewport with both edges above 120 counts, and NaN is not above.
        const bool previousCounts = ViewportMetrics{bad, bad}.isValid();
        EXPECT_EQ(Policy::classify(ViewportMetrics{bad, bad}, {820, 1180}, false),
                  previousCounts ? Kind::continuousResize : Kind::none);
        EXPECT_EQ(Policy::classify(ViewportMetrics{1180, 820}, {bad, 820}, true),
                  bad > 120 ? Kind::orientationFlip : Kind::none);
        const double alpha = Policy::crossfadeAlpha(bad);
        EXPECT_TRUE(alpha >= 0 && alpha <= 1);
    }
    EXPECT_EQ(Policy::crossfadeAlpha(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace orientation_transition_policy_test
}  // namespace orvane
