#include <gtest/gtest.h>

#include <cmath>

#include "core/designkit/OVControlLooks.h"
#include "core/designkit/OVStateView.h"

namespace orvane {
namespace {

TEST(OVControlLooksTest, ButtonStyles) {
    using K = OVButtonKind;
    struct Row {
        K kind;
        OVButtonState state;
        OVControlLook look;
    };
    const Row table[] = {
        {K::primary, {}, {"ovAccent", "ovOnAccent"}},
        {K::primary, {.pressed = true}, {"ovAccentPressed", "ovOnAccent"}},
        {K::primary, {.enabled = false, .pressed = true}, {"ovSurface2", "ovTextDisabled"}},
        {K::secondary, {}, {"ovSurface2", "ovTextPrimary"}},
        {K::secondary, {.enabled = false}, {"ovSurface2", "ovTextDisabled"}},  // fill ignores enabled
        {K::secondary, {.enabled = false, .pressed = true}, {"ovSurface3", "ovTextDisabled"}},
        {K::text, {}, {"", "ovAccent"}},
        {K::text, {.destructive = true}, {"", "ovDanger"}},
        {K::text, {.enabled = false, .destructive = true}, {"", "ovTextDisabled"}},  // disabled wins
        {K::text, {.pressed = true, .destructive = true}, {"", "ovDanger", 0.55}},
        {K::icon, {}, {"ovSurface2", "ovTextPrimary"}},
        {K::icon, {.pressed = true}, {"ovSurface3", "ovTextPrimary", 0.7}},
        {K::icon, {.enabled = false}, {"ovSurface2", "ovTextPrimary"}},  // no enabled state
        {K::icon, {.pressed = true, .onVideo = true, .isOn = true}, {"", "ovAccent", 0.7, true}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(::testing::Message()
                     << toString(row.kind) << " enabled " << row.state.enabled << " pressed " << row.state.pressed);
        EXPECT_EQ(buttonLook(row.kind, row.state), row.look);
    }
    EXPECT_EQ(chipLook(true), (OVControlLook{"ovTextPrimary", "ovCanvas"}));
    EXPECT_EQ(chipLook(false), (OVControlLook{"ovSurface1", "ovTextSecondary"}));
}

TEST(OVControlLooksTest, KeycapLatchAndLook) {
    using L = OVKeycapLatchState;
    EXPECT_EQ(keycapLatchState(true, std::nullopt), L::once);
    EXPECT_EQ(keycapLatchState(false, L::locked), L::locked);
    EXPECT_EQ(keycapLatchState(true, L::off), L::off);  // explicit wins
    EXPECT_EQ(keycapLatchState(false, std::nullopt), L::off);

    EXPECT_EQ(keycapLook(L::locked, false), (OVKeycapLook{{"ovAccent", "ovOnAccent"}, true}));
    EXPECT_EQ(keycapLook(L::once, true), (OVKeycapLook{{"ovAccent", "ovOnAccent"}, false}));
    EXPECT_EQ(keycapLook(L::off, false), (OVKeycapLook{{"ovOnGlassFill", "ovTextPrimary"}, false}));
    EXPECT_EQ(keycapLook(L::off, true), (OVKeycapLook{{"ovOnGlassFillPressed", "ovTextPrimary"}, false}));

    EXPECT_EQ(keycapLabel("Esc", std::nullopt), (OVKeycapLabel{"Esc", false}));
    EXPECT_EQ(keycapLabel("Delete", std::string("delete.left")), (OVKeycapLabel{"delete.left", true}));
}

TEST(OVControlLooksTest, PillSnapPanelAndSegments) {
    EXPECT_EQ(statusPillLook(OVStatus::danger, true), (OVStatusPillLook{std::nullopt, true}));
    EXPECT_EQ(statusPillLook(OVStatus::ok, false), (OVStatusPillLook{"ovOK", false}));

    EXPECT_EQ(snapPreviewCaption(std::nullopt), std::nullopt);
    EXPECT_EQ(snapPreviewCaption(std::string()), std::nullopt);
    EXPECT_EQ(snapPreviewCaption(std::string("左半屏")), "左半屏");

    for (const double radius : {0.0, 22.0}) {
        const auto glass = floatingPanelLook(radius, false);
        const auto opaque = floatingPanelLook(radius, true);
        EXPECT_TRUE(glass.glass);
        EXPECT_FALSE(opaque.glass);
        EXPECT_EQ(opaque.fill, "ovSurface1");
        EXPECT_EQ(opaque.fillOpacity, 0.96);
        EXPECT_EQ(opaque.edge, "ovHairline");
        EXPECT_EQ(opaque.edgeWidth, 0.5);
        EXPECT_EQ(glass.cornerRadius, radius);
        EXPECT_EQ(opaque.cornerRadius, radius);
        EXPECT_EQ(glass.shadow.radius, OVElevations::floating.radius);
        EXPECT_EQ(opaque.shadow.y, OVElevations::floating.y);
    }

    const auto glass = segmentedColors(OVSegmentedStyle::glass);
    const auto solid = segmentedColors(OVSegmentedStyle::solid);
    EXPECT_EQ(glass.selectionFill, (OVColor{1, 1, 1, 0.22}));
    EXPECT_EQ(solid.trackFill, *ovColor("ovSurface2"));
    EXPECT_EQ(solid.selectionEdge, (OVColor{1, 1, 1, 0.08}));
    EXPECT_EQ(segmentTap(1, 1), std::nullopt);  // the selected segment changes nothing
    EXPECT_EQ(segmentTap(1, 2), 2u);
    EXPECT_EQ(segmentTap(std::nullopt, 0), 0u);  // a selection outside the items
}

TEST(OVStateViewTest, TopElementAndPercentage) {
    EXPECT_EQ(stateViewTop(true, false, true), OVStateViewTop::spinner);
    EXPECT_EQ(stateViewTop(true, true, true), OVStateViewTop::symbol);
    EXPECT_EQ(stateViewTop(true, true, false), OVStateViewTop::nothing);
    EXPECT_EQ(stateViewTop(false, false, false), OVStateViewTop::nothing);

    struct Row {
        double progress;
        std::optional<long long> percent;
        double bar;
        const char* text;
    };
    const Row table[] = {
        {0.125, 13, 0.125, "13%"},
        {0.994, 99, 0.994, "99%"},
        {0.995, 100, 0.995, "100%"},
        {2.0, 100, 1, "100%"},
        {0, 0, 0, "0%"},
        {-0.4, 0, 0, "0%"},
        {0.42, 42, 0.42, "42%"},
        {std::nan(""), std::nullopt, 0, ""},  // no figure, an empty bar
        {INFINITY, 100, 1, "100%"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.progress);
        EXPECT_EQ(stateViewPercentage(row.progress), row.percent);
        EXPECT_EQ(stateViewBarValue(row.progress), row.bar);
        EXPECT_EQ(stateViewPercentageText(row.progress), row.text);
    }
}

TEST(OVStateViewTest, Monogram) {
    struct Row {
        const char* name;
        const char* initial;
    };
    const Row table[] = {
        {"  éclair", "É"}, {"\tsafari ", "S"},   {"", ""},
        {" \t ", ""},      {"e\u0301cole", "É"}, {"👩‍💻 dev", "👩‍💻"},
        {"微信", "微"},    {"ßtraße", "SS"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(monogramInitial(row.name), row.initial);
    }
    EXPECT_DOUBLE_EQ(monogramFontSize(40), 16.8);
    EXPECT_DOUBLE_EQ(monogramCornerRadius(40), 9);
}

}  // namespace
}  // namespace orvane
