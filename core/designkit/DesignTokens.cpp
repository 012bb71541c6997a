#include "core/designkit/DesignTokens.h"

#include "core/common/Check.h"

namespace orvane {

namespace {

using Built = OVColorToken::Built;

// The accent's components, shared by ovAccent, ovAccentSoft and ovAccentRing.
constexpr double accentRed = 0.557, accentGreen = 0.796, accentBlue = 1;

constexpr std::array<OVColorToken, 23> colorTokens{{
    {"ovCanvas", Built::sRGB, {0.035, 0.035, 0.043, 1}, true},
    {"ovSurface1", Built::sRGB, {0.075, 0.075, 0.086, 1}, true},
    {"ovSurface2", Built::sRGB, {0.11, 0.11, 0.125, 1}, true},
    {"ovSurface3", Built::sRGB, {0.157, 0.157, 0.176, 1}, true},
    {"ovHairline", Built::whiteWithOpacity, {1, 1, 1, 0.08}, true},
    {"ovHairlineStrong", Built::whiteWithOpacity, {1, 1, 1, 0.14}, false},
    {"ovTextPrimary", Built::sRGB, {0.957, 0.957, 0.965, 1}, true},
    {"ovTextSecondary", Built::sRGB, {0.631, 0.631, 0.659, 1}, true},
    {"ovTextTertiary", Built::sRGB, {0.525, 0.525, 0.557, 1}, true},
    {"ovTextDisabled", Built::sRGB, {0.333, 0.333, 0.361, 1}, true},
    {"ovAccent", Built::sRGB, {accentRed, accentGreen, accentBlue, 1}, true},
    {"ovAccentPressed", Built::sRGB, {0.435, 0.714, 0.941, 1}, false},
    {"ovAccentSoft", Built::sRGBWithOpacity, {accentRed, accentGreen, accentBlue, 0.14}, true},
    {"ovOnAccent", Built::sRGB, {0.016, 0.071, 0.122, 1}, true},
    {"ovOK", Built::sRGB, {0.239, 0.839, 0.549, 1}, true},
    {"ovWarn", Built::sRGB, {0.949, 0.698, 0.29, 1}, true},
    {"ovDanger", Built::sRGB, {1, 0.416, 0.369, 1}, true},
    {"ovScrim", Built::blackWithOpacity, {0, 0, 0, 0.55}, false},
    {"ovScrimLight", Built::blackWithOpacity, {0, 0, 0, 0.3}, true},
    {"ovOnGlassFill", Built::whiteWithOpacity, {1, 1, 1, 0.1}, true},
    {"ovOnGlassFillPressed", Built::whiteWithOpacity, {1, 1, 1, 0.18}, true},
    {"ovGlassUnderlay", Built::blackWithOpacity, {0, 0, 0, 0.28}, true},
    {"ovAccentRing", Built::tokenWithOpacity, {accentRed, accentGreen, accentBlue, 0.55}, true},
}};

constexpr std::array<OVMetricToken, 36> metricTokens{{
    {"OVSpace.x1", "--ov-space-x1", OVSpace::x1},
    {"OVSpace.x2", "--ov-space-x2", OVSpace::x2},
    {"OVSpace.x3", "--ov-space-x3", OVSpace::x3},
    {"OVSpace.x4", "--ov-space-x4", OVSpace::x4},
    {"OVSpace.x5", "--ov-space-x5", OVSpace::x5},
    {"OVSpace.x6", "--ov-space-x6", OVSpace::x6},
    {"OVSpace.x8", "--ov-space-x8", OVSpace::x8},
    {"OVRadius.key", "--ov-radius-key", OVRadius::key},
    {"OVRadius.control", "--ov-radius-control", OVRadius::control},
    {"OVRadius.card", "--ov-radius-card", OVRadius::card},
    {"OVRadius.panel", "--ov-radius-panel", OVRadius::panel},
    {"OVSize.hitTarget", "--ov-size-hit-target", OVSize::hitTarget},
    {"OVSize.iconButton", "--ov-size-icon-button", OVSize::iconButton},
    {"OVSize.rowMinHeight", "--ov-size-row-min-height", OVSize::rowMinHeight},
    {"OVSize.primaryButtonHeight", "--ov-size-primary-button-height", OVSize::primaryButtonHeight},
    {"OVSize.secondaryButtonHeight", "--ov-size-secondary-button-height", OVSize::secondaryButtonHeight},
    {"OVSize.chipHeight", "--ov-size-chip-height", OVSize::chipHeight},
    {"OVSize.keycap", "--ov-size-keycap", OVSize::keycap},
    {"OVSize.keycapHit", "--ov-size-keycap-hit", OVSize::keycapHit},
    {"OVSize.pod", "--ov-size-pod", OVSize::pod},
    {"OVSize.podGrip", "--ov-size-pod-grip", OVSize::podGrip},
    {"OVSize.dockIcon", "--ov-size-dock-icon", OVSize::dockIcon},
    {"OVSize.islandHeight", "--ov-size-island-height", OVSize::islandHeight},
    {"OVSize.grabber.width", "--ov-size-grabber-width", OVSize::grabber.width},
    {"OVSize.grabber.height", "--ov-size-grabber-height", OVSize::grabber.height},
    {"OVSize.segmentHeight", "--ov-size-segment-height", OVSize::segmentHeight},
    {"OVLayout.sidebarWidth", "--ov-layout-sidebar-width", OVLayoutWidths::sidebarWidth},
    {"OVLayout.formWidth", "--ov-layout-form-width", OVLayoutWidths::formWidth},
    {"OVLayout.readableWidth", "--ov-layout-readable-width", OVLayoutWidths::readableWidth},
    {"OVLayout.inspectorWidth", "--ov-layout-inspector-width", OVLayoutWidths::inspectorWidth},
    {"OVLayer.canvas", "--ov-layer-canvas", OVLayer::canvas},
    {"OVLayer.gestureFeedback", "--ov-layer-gesture-feedback", OVLayer::gestureFeedback},
    {"OVLayer.hud", "--ov-layer-hud", OVLayer::hud},
    {"OVLayer.pod", "--ov-layer-pod", OVLayer::pod},
    {"OVLayer.toast", "--ov-layer-toast", OVLayer::toast},
    {"OVLayer.overlay", "--ov-layer-overlay", OVLayer::overlay},
}};

using S = OVTextStyle;
using W = OVFontWeight;
using D = OVFontDesign;

constexpr std::array<OVFontToken, 31> fontTokens{{
    {"OVFont.wordmark", S::largeTitle, 0, W::bold, D::unset, false},
    {"OVFont.title", S::title3, 0, W::semibold, D::unset, false},
    {"OVFont.headline", S::headline, 0, W::semibold, D::unset, false},
    {"OVFont.row", S::callout, 0, W::styleDefault, D::unset, false},
    {"OVFont.rowStrong", S::subheadline, 0, W::semibold, D::unset, false},
    {"OVFont.label", S::subheadline, 0, W::medium, D::unset, false},
    {"OVFont.secondary", S::footnote, 0, W::styleDefault, D::unset, false},
    {"OVFont.sectionHeader", S::footnote, 0, W::semibold, D::unset, false},
    {"OVFont.caption", S::caption, 0, W::styleDefault, D::unset, false},
    {"OVFont.micro", S::caption2, 0, W::medium, D::unset, false},
    {"OVFont.number", S::footnote, 0, W::medium, D::unset, true},
    {"OVFont.metric", S::title3, 0, W::medium, D::unset, true},
    {"OVFont.code", S::footnote, 0, W::styleDefault, D::monospaced, false},
    {"OVFont.hud", std::nullopt, 13, W::medium, D::unset, false},
    {"OVFont.hudNumber", std::nullopt, 12, W::semibold, D::unset, true},
    {"OVFont.hudCell", std::nullopt, 11, W::medium, D::unset, false},
    {"OVFont.hudMicro", std::nullopt, 10, W::semibold, D::unset, true},
    {"OVFont.hudValue", std::nullopt, 22, W::semibold, D::unset, true},
    {"OVFont.keycap", std::nullopt, 14, W::medium, D::unset, false},
    {"OVFont.iconXS", std::nullopt, 11, W::semibold, D::unset, false},
    {"OVFont.iconS", std::nullopt, 13, W::semibold, D::unset, false},
    {"OVFont.icon", std::nullopt, 15, W::medium, D::unset, false},
    {"OVFont.iconM", std::nullopt, 16, W::medium, D::unset, false},
    {"OVFont.iconL", std::nullopt, 18, W::regular, D::unset, false},
    {"OVFont.iconXL", std::nullopt, 20, W::regular, D::unset, false},
    {"OVTVFont.hero", std::nullopt, 57, W::semibold, D::defaultDesign, true},
    {"OVTVFont.title", std::nullopt, 38, W::semibold, D::defaultDesign, true},
    {"OVTVFont.body", std::nullopt, 29, W::regular, D::defaultDesign, true},
    {"OVTVFont.label", std::nullopt, 29, W::medium, D::defaultDesign, true},
    {"OVTVFont.caption", std::nullopt, 25, W::regular, D::defaultDesign, true},
    {"OVTVFont.micro", std::nullopt, 23, W::regular, D::defaultDesign, true},
}};

using C = OVAnimation::Curve;

constexpr std::array<OVMotionToken, 8> motionTokens{{
    {"OVMotion.quick", OVMotion::quick},
    {"OVMotion.standard", OVMotion::standard},
    {"OVMotion.gentle", OVMotion::gentle},
    {"OVMotion.morph", OVMotion::morph},
    {"OVMotion.settle", OVMotion::settle},
    {"OVMotion.keyboard", OVMotion::keyboard},
    {"OVMotion.level", OVMotion::level},
    {"OVMotion.breathe", OVMotion::breathe},
}};

}  // namespace

std::span<const OVColorToken> ovColorTokens() { return colorTokens; }

std::optional<OVColor> ovColor(std::string_view name) {
    for (const auto& token : colorTokens) {
        if (token.name == name) return token.color;
    }
    return std::nullopt;
}

OVColor ovAccentAlpha(double opacity) {
    OVColor color = *ovColor("ovAccent");
    color.opacity = opacity;
    return color;
}

OVLayout resolveLayout(bool isRegularWidth, double containerWidth) {
    if (!isRegularWidth || std::isnan(containerWidth) || containerWidth < 680) return OVLayout::compact;
    return containerWidth >= 1100 ? OVLayout::wide : OVLayout::regular;
}

std::span<const OVMetricToken> ovMetricTokens() { return metricTokens; }

std::span<const OVFontToken> ovFontTokens() { return fontTokens; }

const OVFontToken& ovFont(std::string_view name) {
    for (const auto& token : fontTokens) {
        if (token.name == name) return token;
    }
    ORVANE_CHECK(false) << "no font token " << name;
    return fontTokens.front();
}

// The text styles at the default ("large") content size of the phone and
// tablet clients, which the dashboard's page shares.
double defaultPointSize(OVTextStyle style) {
    switch (style) {
        case S::largeTitle: return 34;
        case S::title3: return 20;
        case S::headline: return 17;
        case S::callout: return 16;
        case S::subheadline: return 15;
        case S::footnote: return 13;
        case S::caption: return 12;
        case S::caption2: return 11;
    }
    return 13;
}

int styleDefaultWeight(OVTextStyle style) { return style == S::headline ? 600 : 400; }

int cssWeight(OVFontWeight weight, std::optional<OVTextStyle> style) {
    switch (weight) {
        case W::styleDefault: return style ? styleDefaultWeight(*style) : 400;
        case W::regular: return 400;
        case W::medium: return 500;
        case W::semibold: return 600;
        case W::bold: return 700;
    }
    return 400;
}

OVAnimation OVMotion::resolved(const OVAnimation& animation, bool reduceMotion) {
    if (!reduceMotion) return animation;
    return {.curve = C::easeInOut, .durationSeconds = 0.14};
}

std::span<const OVMotionToken> ovMotionTokens() { return motionTokens; }

double cssDurationSeconds(const OVAnimation& animation) {
    switch (animation.curve) {
        case C::easeOut:
        case C::easeInOut:
        case C::linear: return animation.durationSeconds;
        case C::spring: return animation.response;
        case C::interpolatingSpring: {
            // Settling time of a damped spring: about 4 time constants, 2m/c each.
            const double timeConstant = 2 * animation.mass / animation.damping;
            return 4 * timeConstant;
        }
    }
    return 0;
}

}  // namespace orvane
