#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/designkit/DesignTokens.h"
#include "core/designkit/DesignTokensCss.h"
#include "core/designkit/OVHaptics.h"
#include "core/designkit/OVStatus.h"
#include "platform/store/UserDefaults.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

TEST(DesignTokensTest, ColoursValueForValueInDeclarationOrder) {
    using B = OVColorToken::Built;
    struct Row {
        const char* name;
        B built;
        double r, g, b, a;
    };
    const Row table[] = {
        {"ovCanvas", B::sRGB, 0.035, 0.035, 0.043, 1},
        {"ovSurface1", B::sRGB, 0.075, 0.075, 0.086, 1},
        {"ovSurface2", B::sRGB, 0.11, 0.11, 0.125, 1},
        {"ovSurface3", B::sRGB, 0.157, 0.157, 0.176, 1},
        {"ovHairline", B::whiteWithOpacity, 1, 1, 1, 0.08},
        {"ovHairlineStrong", B::whiteWithOpacity, 1, 1, 1, 0.14},
        {"ovTextPrimary", B::sRGB, 0.957, 0.957, 0.965, 1},
        {"ovTextSecondary", B::sRGB, 0.631, 0.631, 0.659, 1},
        {"ovTextTertiary", B::sRGB, 0.525, 0.525, 0.557, 1},
        {"ovTextDisabled", B::sRGB, 0.333, 0.333, 0.361, 1},
        {"ovAccent", B::sRGB, 0.557, 0.796, 1, 1},
        {"ovAccentPressed", B::sRGB, 0.435, 0.714, 0.941, 1},
        {"ovAccentSoft", B::sRGBWithOpacity, 0.557, 0.796, 1, 0.14},
        {"ovOnAccent", B::sRGB, 0.016, 0.071, 0.122, 1},
        {"ovOK", B::sRGB, 0.239, 0.839, 0.549, 1},
        {"ovWarn", B::sRGB, 0.949, 0.698, 0.29, 1},
        {"ovDanger", B::sRGB, 1, 0.416, 0.369, 1},
        {"ovScrim", B::blackWithOpacity, 0, 0, 0, 0.55},
        {"ovScrimLight", B::blackWithOpacity, 0, 0, 0, 0.3},
        {"ovOnGlassFill", B::whiteWithOpacity, 1, 1, 1, 0.1},
        {"ovOnGlassFillPressed", B::whiteWithOpacity, 1, 1, 1, 0.18},
        {"ovGlassUnderlay", B::blackWithOpacity, 0, 0, 0, 0.28},
        {"ovAccentRing", B::tokenWithOpacity, 0.557, 0.796, 1, 0.55},
    };
    const auto tokens = ovColorTokens();
    ASSERT_EQ(tokens.size(), std::size(table));
    int shorthands = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(tokens[i].name, table[i].name);
        EXPECT_EQ(tokens[i].built, table[i].built);
        EXPECT_EQ(tokens[i].color, (OVColor{table[i].r, table[i].g, table[i].b, table[i].a}));
        shorthands += tokens[i].hasShapeStyleShorthand;
        // The neutral greys carry a blue cast.
        if (table[i].built == B::sRGB && table[i].r == table[i].g && table[i].r < 1) {
            EXPECT_GT(table[i].b, table[i].r);
        }
    }
    EXPECT_EQ(shorthands, 20);
    for (const char* without : {"ovHairlineStrong", "ovAccentPressed", "ovScrim"}) {
        for (const auto& token : tokens) {
            if (token.name == without) {
                EXPECT_FALSE(token.hasShapeStyleShorthand) << without;
            }
        }
    }
}

TEST(DesignTokensTest, AccentAlphaMatchesRingAndSoftAndIsNotClamped) {
    EXPECT_EQ(ovAccentAlpha(0.55), *ovColor("ovAccentRing"));
    EXPECT_EQ(ovAccentAlpha(0.14), *ovColor("ovAccentSoft"));
    EXPECT_EQ(ovAccentAlpha(1.5).opacity, 1.5);
    EXPECT_EQ(ovColor("ovAccent")->blue, 1);
    EXPECT_EQ(ovColor("ovDanger")->red, 1);
    EXPECT_FALSE(ovColor("ovUnknown"));
}

TEST(DesignTokensTest, LayoutThresholds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        bool regular;
        double width;
        OVLayout expected;
    };
    const Row table[] = {{false, 2000, OVLayout::compact}, {true, 679.9, OVLayout::compact},
                         {true, 680, OVLayout::regular},   {true, 1099.9, OVLayout::regular},
                         {true, 1100, OVLayout::wide},     {true, nan, OVLayout::compact},
                         {false, nan, OVLayout::compact}};
    for (const auto& row : table) {
        SCOPED_TRACE(::testing::Message() << row.regular << " " << row.width);
        EXPECT_EQ(resolveLayout(row.regular, row.width), row.expected);
    }
    EXPECT_EQ(OVSize::grabber.width, 36);
    EXPECT_EQ(OVSize::grabber.height, 5);
    EXPECT_EQ(OVSpace::x6, 24);
    EXPECT_EQ(OVSpace::x8, 32);
}

TEST(DesignTokensTest, FontsFollowTheirTables) {
    EXPECT_TRUE(ovFont("OVFont.secondary").textStyle.has_value());
    EXPECT_FALSE(ovFont("OVFont.hud").textStyle.has_value());
    EXPECT_EQ(ovFont("OVFont.hud").fixedSizePt, 13);
    EXPECT_TRUE(ovFont("OVFont.number").monospacedDigits);
    EXPECT_FALSE(ovFont("OVFont.secondary").monospacedDigits);
    EXPECT_EQ(ovFont("OVFont.code").design, OVFontDesign::monospaced);
    EXPECT_EQ(ovFont("OVTVFont.body").fixedSizePt, ovFont("OVTVFont.label").fixedSizePt);
    EXPECT_NE(ovFont("OVTVFont.body").weight, ovFont("OVTVFont.label").weight);
    // Icons: the two smallest semibold, the middle two medium, the largest regular.
    const char* icons[] = {"OVFont.iconXS", "OVFont.iconS", "OVFont.icon",
                           "OVFont.iconM",  "OVFont.iconL", "OVFont.iconXL"};
    const OVFontWeight weights[] = {OVFontWeight::semibold, OVFontWeight::semibold, OVFontWeight::medium,
                                    OVFontWeight::medium,   OVFontWeight::regular,  OVFontWeight::regular};
    double previous = 0;
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(icons[i]);
        EXPECT_EQ(ovFont(icons[i]).weight, weights[i]);
        EXPECT_GT(ovFont(icons[i]).fixedSizePt, previous);
        previous = ovFont(icons[i]).fixedSizePt;
    }
    for (const auto& font : ovFontTokens()) {
        if (font.name.starts_with("OVTVFont.")) {
            EXPECT_EQ(font.design, OVFontDesign::defaultDesign) << font.name;
            EXPECT_TRUE(font.monospacedDigits) << font.name;
        }
    }
}

TEST(DesignTokensTest, MotionResolvesToOneShortEaseInOutWhenReduced) {
    const auto reduced = OVMotion::resolved(OVMotion::breathe, true);
    EXPECT_EQ(reduced.curve, OVAnimation::Curve::easeInOut);
    EXPECT_EQ(reduced.durationSeconds, 0.14);
    EXPECT_FALSE(reduced.repeatsForever);
    EXPECT_EQ(OVMotion::resolved(OVMotion::breathe, false), OVMotion::breathe);
    for (const auto& token : ovMotionTokens()) {
        SCOPED_TRACE(std::string(token.name));
        EXPECT_EQ(OVMotion::resolved(token.animation, true), reduced);
    }
    EXPECT_EQ(OVMotion::quick.durationSeconds, 0.11);
    EXPECT_EQ(OVElevations::floating.color.opacity, ovColor("ovGlassUnderlay")->opacity);
    EXPECT_EQ(OVElevations::floating.color, (OVColor{0, 0, 0, 0.28}));
}

TEST(DesignTokensTest, HairlineIsOnePhysicalPixel) {
    EXPECT_EQ(hairlineThickness(2), 0.5);
    EXPECT_EQ(hairlineThickness(1), 1);
    EXPECT_EQ(hairlineThickness(3), 1.0 / 3);
    EXPECT_EQ(hairlineThickness(0.5), 1);
}

TEST(DesignTokensTest, StatusesAndToastKinds) {
    EXPECT_EQ(ovStatusFromString("probing"), OVStatus::probing);
    EXPECT_FALSE(ovStatusFromString("OK"));
    EXPECT_FALSE(ovStatusFromString(""));
    EXPECT_EQ(statusDotLook(OVStatus::probing, true), (OVStatusDotLook{"ovTextTertiary", 0.6, false}));
    EXPECT_EQ(statusDotLook(OVStatus::idle, true), (OVStatusDotLook{"ovTextTertiary", 1, false}));
    EXPECT_TRUE(statusDotLook(OVStatus::probing, false).pulses);
    EXPECT_EQ(colorTokenName(OVStatus::active), "ovAccent");
    EXPECT_EQ(accessibilityLabel(OVStatus::warn), "注意");
    EXPECT_EQ(durationNanoseconds(OVToastKind::result), 1'600'000'000u);
    EXPECT_EQ(durationNanoseconds(OVToastKind::hint), 2'400'000'000u);
    EXPECT_EQ(durationNanoseconds(OVToastKind::error), 3'200'000'000u);
    EXPECT_EQ(toastIcon(OVToastKind::error, std::nullopt), (OVToastIcon{"exclamationmark.circle.fill", "ovDanger"}));
    EXPECT_EQ(toastIcon(OVToastKind::error, "wifi"), (OVToastIcon{"wifi", "ovDanger"}));
    EXPECT_FALSE(toastIcon(OVToastKind::hint, std::nullopt));
    EXPECT_EQ(toastIcon(OVToastKind::result, "checkmark"), (OVToastIcon{"checkmark", "ovTextPrimary"}));
    EXPECT_FALSE(bannerIndicator(OVBannerKind::progress).symbol);
}

TEST(DesignTokensTest, RemoteTapSettingIsOnUntilWritten) {
    testing::TemporaryFolder folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    EXPECT_TRUE(OVHaptics::isRemoteTapEnabled(defaults));
    OVHaptics::setRemoteTapEnabled(defaults, false);
    EXPECT_FALSE(OVHaptics::isRemoteTapEnabled(defaults));
    ASSERT_TRUE(defaults.remove(OVHaptics::remoteTapEnabledKey));
    EXPECT_TRUE(OVHaptics::isRemoteTapEnabled(defaults));
    // A value of another kind is present: the Boolean reading is false.
    ASSERT_TRUE(defaults.setString(OVHaptics::remoteTapEnabledKey, "yes"));
    EXPECT_FALSE(OVHaptics::isRemoteTapEnabled(defaults));
}

TEST(DesignTokensCssTest, ServesEveryTokenValueForValue) {
    const std::string& css = designTokensCss();
    struct Row {
        const char* declaration;
    };
    const Row table[] = {
        {"--ov-canvas: color(srgb 0.035 0.035 0.043);"},
        {"--ov-hairline: color(srgb 1 1 1 / 0.08);"},
        {"--ov-ok: color(srgb 0.239 0.839 0.549);"},
        {"--ov-accent-ring: color(srgb 0.557 0.796 1 / 0.55);"},
        {"--ov-on-glass-fill-pressed: color(srgb 1 1 1 / 0.18);"},
        {"--ov-space-x8: 32px;"},
        {"--ov-size-grabber-width: 36px;"},
        {"--ov-layer-toast: 4;"},
        {"--ov-font-secondary-size: 0.8125rem;"},
        {"--ov-font-hud-size: 13px;"},
        {"--ov-font-number-numeric: tabular-nums;"},
        {"--ov-font-code-family: var(--ov-family-mono);"},
        {"--ov-tvfont-hero-size: 57px;"},
        {"--ov-motion-quick: 0.11s;"},
        {"--ov-motion-quick: 0.14s;"},  // the reduced-motion block
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.declaration);
        EXPECT_NE(css.find(row.declaration), std::string::npos);
    }
    std::set<std::string> names;
    for (const auto& token : ovColorTokens()) names.insert(cssCustomPropertyName(token.name));
    EXPECT_EQ(names.size(), ovColorTokens().size());
    EXPECT_EQ(cssCustomPropertyName("OVFont.iconXS"), "--ov-font-icon-xs");
}

}  // namespace
}  // namespace orvane
