#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/designkit/DesignTokens.h"
#include "core/designkit/DesignTokensCss.h"
#include "core/designkit/OVHaptics.h"
#include "core/designkit/OVStatus.h"
#include "host/dashboard/DashboardAssets.h"

namespace orvane {

namespace {

using Json = nlohmann::json;

std::string_view builtName(OVColorToken::Built built) {
    switch (built) {
        case OVColorToken::Built::sRGB: return "sRGB";
        case OVColorToken::Built::whiteWithOpacity: return "white with opacity";
        case OVColorToken::Built::blackWithOpacity: return "black with opacity";
        case OVColorToken::Built::sRGBWithOpacity: return "sRGB with opacity";
        case OVColorToken::Built::tokenWithOpacity: return "ovAccent with opacity";
    }
    return "";
}

std::string_view styleName(OVTextStyle style) {
    switch (style) {
        case OVTextStyle::largeTitle: return "large title";
        case OVTextStyle::title3: return "title 3";
        case OVTextStyle::headline: return "headline";
        case OVTextStyle::callout: return "callout";
        case OVTextStyle::subheadline: return "subheadline";
        case OVTextStyle::footnote: return "footnote";
        case OVTextStyle::caption: return "caption";
        case OVTextStyle::caption2: return "caption 2";
    }
    return "";
}

std::string_view designName(OVFontDesign design) {
    switch (design) {
        case OVFontDesign::unset: return "unset";
        case OVFontDesign::defaultDesign: return "default";
        case OVFontDesign::monospaced: return "monospaced";
    }
    return "";
}

std::string_view curveName(OVAnimation::Curve curve) {
    switch (curve) {
        case OVAnimation::Curve::easeOut: return "ease-out";
        case OVAnimation::Curve::easeInOut: return "ease-in-out";
        case OVAnimation::Curve::linear: return "linear";
        case OVAnimation::Curve::spring: return "spring";
        case OVAnimation::Curve::interpolatingSpring: return "interpolating spring";
    }
    return "";
}

std::string motionParameters(const OVAnimation& a) {
    switch (a.curve) {
        case OVAnimation::Curve::spring: return fmt::format("response {} s, damping {}", a.response, a.dampingFraction);
        case OVAnimation::Curve::interpolatingSpring:
            return fmt::format("mass {}, stiffness {}, damping {}", a.mass, a.stiffness, a.damping);
        default:
            return fmt::format("{} s{}", a.durationSeconds, a.repeatsForever ? ", repeats, reverses" : "");
    }
}

Json colors() {
    Json list = Json::array();
    for (const auto& token : ovColorTokens()) {
        list.push_back({{"name", token.name},
                        {"css", cssCustomPropertyName(token.name)},
                        {"built", builtName(token.built)},
                        {"red", token.color.red},
                        {"green", token.color.green},
                        {"blue", token.color.blue},
                        {"opacity", token.color.opacity},
                        {"shorthand", token.hasShapeStyleShorthand}});
    }
    return list;
}

Json fonts() {
    Json list = Json::array();
    for (const auto& font : ovFontTokens()) {
        const std::string css = cssCustomPropertyName(font.name);
        list.push_back({{"name", font.name},
                        {"cssClass", css.substr(2)},
                        {"textStyle", font.textStyle ? Json(styleName(*font.textStyle)) : Json(nullptr)},
                        {"size", font.textStyle ? fmt::format("{}rem", defaultPointSize(*font.textStyle) / 16)
                                                : fmt::format("{}px", font.fixedSizePt)},
                        {"weight", cssWeight(font.weight, font.textStyle)},
                        {"design", designName(font.design)},
                        {"monospacedDigits", font.monospacedDigits}});
    }
    return list;
}

Json statuses() {
    Json list = Json::array();
    for (const auto status : allOVStatuses) {
        list.push_back({{"raw", toString(status)},
                        {"label", accessibilityLabel(status)},
                        {"css", cssCustomPropertyName(colorTokenName(status))}});
    }
    return list;
}

Json toasts() {
    Json list = Json::array();
    for (const auto kind : {OVToastKind::result, OVToastKind::hint, OVToastKind::error}) {
        const auto icon = toastIcon(kind, kind == OVToastKind::result ? std::optional<std::string_view>("checkmark")
                                                                      : std::nullopt);
        list.push_back({{"kind", toString(kind)},
                        {"seconds", static_cast<double>(durationNanoseconds(kind)) / 1e9},
                        {"icon", icon ? Json{{"symbol", icon->symbol}, {"css", cssCustomPropertyName(icon->colorToken)}}
                                      : Json(nullptr)}});
    }
    return list;
}

Json banners() {
    Json list = Json::array();
    for (const auto kind : {OVBannerKind::progress, OVBannerKind::success, OVBannerKind::warning, OVBannerKind::error}) {
        const auto indicator = bannerIndicator(kind);
        list.push_back({{"kind", toString(kind)},
                        {"symbol", indicator.symbol ? Json(*indicator.symbol) : Json(nullptr)},
                        {"css", cssCustomPropertyName(indicator.colorToken)}});
    }
    return list;
}

std::string buildDocument() {
    Json metrics = Json::array();
    for (const auto& metric : ovMetricTokens()) {
        metrics.push_back({{"name", metric.name}, {"css", metric.cssName}, {"value", metric.value}});
    }
    Json motions = Json::array();
    for (const auto& motion : ovMotionTokens()) {
        motions.push_back({{"name", motion.name},
                           {"curve", curveName(motion.animation.curve)},
                           {"css", fmt::format("{}s", cssDurationSeconds(motion.animation))},
                           {"parameters", motionParameters(motion.animation)}});
    }
    Json elevations = Json::array();
    for (const auto& [name, elevation] : {std::pair{"OVElevation.floating", OVElevations::floating},
                                          std::pair{"OVElevation.tvFocus", OVElevations::tvFocus}}) {
        elevations.push_back({{"name", name},
                              {"color", fmt::format("black {}", elevation.color.opacity)},
                              {"radius", elevation.radius},
                              {"y", elevation.y}});
    }
    static constexpr const char* hapticNames[] = {
        "tapUI",       "tapRemote",  "select",      "arm",            "threshold",      "thresholdBack",
        "snap",        "commit",     "success",     "warning",        "error",          "wheelTouch",
        "wheelDetent", "wheelPullGlide", "wheelPullBloom", "wheelPullRetract", "wheelGlassClick", "wheelKeyTap"};
    static_assert(std::size(hapticNames) == ovHapticKindCount);
    Json haptics = Json::array();
    for (const char* name : hapticNames) haptics.push_back(name);
    return Json{{"colors", colors()},
                {"metrics", metrics},
                {"fonts", fonts()},
                {"motions", motions},
                {"elevations", elevations},
                {"haptics", haptics},
                {"statuses", statuses()},
                {"toasts", toasts()},
                {"banners", banners()}}
        .dump();
}

}  // namespace

std::string dashboardKitDocument() {
    static const std::string document = buildDocument();
    return document;
}

}  // namespace orvane
