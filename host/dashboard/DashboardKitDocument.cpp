#include <cmath>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/designkit/DesignTokens.h"
#include "core/designkit/DesignTokensCss.h"
#include "core/designkit/OVConnectPhase.h"
#include "core/designkit/OVControlLooks.h"
#include "core/designkit/OVHaptics.h"
#include "core/designkit/OVHostCopy.h"
#include "core/designkit/OVIdentity.h"
#include "core/designkit/OVStateView.h"
#include "core/designkit/OVStatus.h"
#include "host/dashboard/DashboardAssets.h"
#include "host/dashboard/DashboardKitCatalog.h"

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
        default: return fmt::format("{} s{}", a.durationSeconds, a.repeatsForever ? ", repeats, reverses" : "");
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
        const auto icon =
            toastIcon(kind, kind == OVToastKind::result ? std::optional<std::string_view>("checkmark") : std::nullopt);
        list.push_back({{"kind", toString(kind)},
                        {"seconds", static_cast<double>(durationNanoseconds(kind)) / 1e9},
                        {"icon", icon ? Json{{"symbol", icon->symbol}, {"css", cssCustomPropertyName(icon->colorToken)}}
                                      : Json(nullptr)}});
    }
    return list;
}

Json banners() {
    Json list = Json::array();
    for (const auto kind :
         {OVBannerKind::progress, OVBannerKind::success, OVBannerKind::warning, OVBannerKind::error}) {
        const auto indicator = bannerIndicator(kind);
        list.push_back({{"kind", toString(kind)},
                        {"symbol", indicator.symbol ? Json(*indicator.symbol) : Json(nullptr)},
                        {"css", cssCustomPropertyName(indicator.colorToken)}});
    }
    return list;
}

// ---- The components, every case the kit shows, decided here; the page
// renders them and sends its pointer events back to the kit's bench.

Json buttons() {
    Json list = Json::array();
    const auto add = [&list](OVButtonKind kind, std::string title, OVButtonState state, bool fillsWidth) {
        list.push_back({{"kind", toString(kind)},
                        {"title", std::move(title)},
                        {"enabled", state.enabled},
                        {"pressed", state.pressed},
                        {"destructive", state.destructive},
                        {"onVideo", state.onVideo},
                        {"isOn", state.isOn},
                        {"fillsWidth", fillsWidth}});
    };
    for (const auto kind : {OVButtonKind::primary, OVButtonKind::secondary, OVButtonKind::text}) {
        for (const auto& [label, state] :
             {std::pair{"可用", OVButtonState{}}, std::pair{"停用", OVButtonState{.enabled = false}},
              std::pair{"按下", OVButtonState{.pressed = true}}}) {
            add(kind, label, state, false);
        }
    }
    add(OVButtonKind::secondary, "铺满宽度", {}, true);
    add(OVButtonKind::text, "删除", {.destructive = true}, false);
    add(OVButtonKind::text, "删除（停用）", {.enabled = false, .destructive = true}, false);
    for (const auto& state : {OVButtonState{}, OVButtonState{.pressed = true}, OVButtonState{.isOn = true},
                              OVButtonState{.onVideo = true}, OVButtonState{.onVideo = true, .isOn = true}}) {
        add(OVButtonKind::icon, "mic", state, false);
    }
    return list;
}

Json chips() {
    Json list = Json::array();
    for (const auto& [title, symbol, selected] :
         {std::tuple{"全部", "", true}, std::tuple{"最近", "clock", false},
          std::tuple{"一个很长很长的标签不会换行而是被截断在一行", "", false}}) {
        list.push_back({{"title", title}, {"symbol", symbol}, {"selected", selected}});
    }
    return list;
}

Json keycaps() {
    Json list = Json::array();
    for (const auto& c : DashboardKitCatalog::keycaps) {
        const auto latch = keycapLatchState(c.isLatched, c.latchState);
        list.push_back({{"id", c.id},
                        {"label", keycapLabel(c.title, std::nullopt).text},
                        {"latch", toString(latch)},
                        {"repeats", c.repeatsOnHold}});
    }
    return list;
}

Json confirms() {
    Json list = Json::array();
    for (const auto& c : DashboardKitCatalog::confirms) {
        list.push_back({{"id", c.id}, {"prompt", c.prompt}, {"confirmTitle", c.confirmTitle}, {"cancel", "取消"}});
    }
    return list;
}

Json pills() {
    Json list = Json::array();
    for (const auto status : allOVStatuses) {
        const auto look = statusPillLook(status, false);
        list.push_back({{"status", toString(status)}, {"text", accessibilityLabel(status)}, {"spinner", look.spinner}});
    }
    list.push_back(
        {{"status", "danger"}, {"text", "正在连接…"}, {"spinner", statusPillLook(OVStatus::danger, true).spinner}});
    return list;
}

Json snapPreviews() {
    Json list = Json::array();
    for (const auto& label :
         {std::optional<std::string>("左半屏"), std::optional<std::string>(""), std::optional<std::string>()}) {
        const auto caption = snapPreviewCaption(label);
        list.push_back({{"caption", caption ? Json(*caption) : Json(nullptr)}});
    }
    return list;
}

Json stateViews() {
    struct Case {
        const char* symbol;
        const char* title;
        const char* message;
        std::optional<double> progress;
        bool busy;
    };
    const Case cases[] = {
        {"tray", "还没有窗口", "在电脑上打开一个应用，它会出现在这里。", std::nullopt, false},
        {"tray", "正在连接", "", std::nullopt, true},
        {"arrow.down.circle", "正在下载", "系统镜像", 0.125, true},
        {nullptr, "进度未知", nullptr, std::nan(""), false},
    };
    Json list = Json::array();
    for (const auto& c : cases) {
        const auto top = stateViewTop(c.busy, c.progress.has_value(), c.symbol != nullptr);
        Json view{{"title", c.title},
                  {"top", top == OVStateViewTop::spinner  ? "spinner"
                          : top == OVStateViewTop::symbol ? "symbol"
                                                          : "none"},
                  {"symbol", c.symbol ? Json(c.symbol) : Json(nullptr)},
                  {"message", c.message && *c.message ? Json(c.message) : Json(nullptr)},
                  {"progress", nullptr}};
        if (c.progress) {
            view["progress"] = {{"bar", stateViewBarValue(*c.progress)},
                                {"text", stateViewPercentageText(*c.progress)}};
        }
        list.push_back(view);
    }
    return list;
}

Json monograms() {
    Json list = Json::array();
    for (const auto& [name, size] :
         {std::pair{"  éclair", 40.0}, std::pair{"safari", 64.0}, std::pair{"", 40.0}, std::pair{"微信", 40.0}}) {
        list.push_back({{"name", name},
                        {"size", size},
                        {"initial", monogramInitial(name)},
                        {"fontSize", monogramFontSize(size)},
                        {"radius", monogramCornerRadius(size)}});
    }
    return list;
}

Json glyphs() {
    Json list = Json::array();
    for (const auto kind : allOVHostKinds) {
        for (const auto& [size, circular] : {std::pair{20.0, false}, std::pair{64.0, false}, std::pair{64.0, true}}) {
            {
                const auto look = platformGlyphLook(kind, size, circular);
                list.push_back({{"kind", toString(kind)},
                                {"size", look.size},
                                {"circular", look.isCircular},
                                {"radius", look.cornerRadius},
                                {"symbol", look.symbol},
                                {"symbolSize", look.symbolPointSize}});
            }
        }
    }
    return list;
}

Json badges() {
    Json list = Json::array();
    for (const auto& [status, rtt] :
         {std::pair{OVStatus::idle, std::optional<int>()}, std::pair{OVStatus::ok, std::optional<int>(0)},
          std::pair{OVStatus::warn, std::optional<int>(999)}, std::pair{OVStatus::danger, std::optional<int>(1000)}}) {
        list.push_back({{"status", toString(status)}, {"text", pathBadgeText("局域网", rtt)}});
    }
    return list;
}

Json segmented() {
    Json list = Json::array();
    for (const auto& c : DashboardKitCatalog::segmented) {
        Json items = Json::array();
        for (size_t i = 0; i < c.items; ++i) items.push_back(DashboardKitCatalog::segmentItems[i]);
        list.push_back({{"id", c.id}, {"style", toString(c.style)}, {"items", items}});
    }
    return list;
}

Json sliders() {
    Json list = Json::array();
    for (const auto& c : DashboardKitCatalog::sliders) {
        list.push_back({{"id", c.id},
                        {"title", c.title},
                        {"style", toString(c.style)},
                        {"lower", c.lower},
                        {"upper", c.upper},
                        {"trackWidth", c.trackWidth},
                        {"hasTicks", !c.ticks.empty()}});
    }
    return list;
}

Json panels() {
    Json list = Json::array();
    for (const bool reduce : {false, true}) {
        for (const double radius : {22.0, 0.0}) {
            const auto look = floatingPanelLook(radius, reduce);
            list.push_back({{"reduceTransparency", reduce}, {"radius", look.cornerRadius}, {"glass", look.glass}});
        }
    }
    return list;
}

Json wording() {
    Json phases = Json::array();
    for (const auto phase : allOVConnectPhases) {
        const auto sentence = explanation(phase, OVHostCopy{OVHostKind::mac}.noun());
        const auto race = raceIndex(phase);
        phases.push_back({{"raw", toString(phase)},
                          {"capsule", capsuleTitle(phase)},
                          {"race", race ? Json(*race) : Json(nullptr)},
                          {"explanation", sentence ? Json(*sentence) : Json(nullptr)}});
    }
    Json kinds = Json::array();
    for (const auto kind : allOVHostKinds) {
        const OVHostCopy copy{kind};
        Json modifiers = Json::array();
        for (const auto key : copy.modifierKeycaps()) modifiers.push_back(key);
        kinds.push_back({{"kind", toString(kind)},
                         {"noun", copy.noun()},
                         {"phrase", copy.phrase(" Studio ", true)},
                         {"primaryDisplay", copy.primaryDisplay()},
                         {"modifiers", modifiers}});
    }
    Json titles = Json::array();
    for (const auto mode : allCaptureModes) titles.push_back(ovShortTitle(mode));
    for (const auto preset : allQualityPresets) titles.push_back(ovShortTitle(preset));
    for (const auto path : allNetworkPathKinds) titles.push_back(ovShortTitle(path));
    for (const auto codec : allVideoCodecTypes) titles.push_back(ovShortTitle(codec));
    return Json{{"phases", phases}, {"kinds", kinds}, {"shortTitles", titles}};
}

Json components() {
    return Json{{"buttons", buttons()},       {"chips", chips()},         {"keycaps", keycaps()},
                {"confirms", confirms()},     {"pills", pills()},         {"snapPreviews", snapPreviews()},
                {"stateViews", stateViews()}, {"monograms", monograms()}, {"glyphs", glyphs()},
                {"badges", badges()},         {"segmented", segmented()}, {"sliders", sliders()},
                {"panels", panels()},         {"wording", wording()}};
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
        "tapUI",           "tapRemote",      "select",         "arm",
        "threshold",       "thresholdBack",  "snap",           "commit",
        "success",         "warning",        "error",          "wheelTouch",
        "wheelDetent",     "wheelPullGlide", "wheelPullBloom", "wheelPullRetract",
        "wheelGlassClick", "wheelKeyTap"};
    static_assert(std::size(hapticNames) == ovHapticKindCount);
    Json haptics = Json::array();
    for (const char* name : hapticNames) haptics.push_back(name);
    return Json{{"colors", colors()},       {"metrics", metrics},        {"fonts", fonts()},       {"motions", motions},
                {"elevations", elevations}, {"haptics", haptics},        {"statuses", statuses()}, {"toasts", toasts()},
                {"banners", banners()},     {"components", components()}}
        .dump();
}

}  // namespace

std::string dashboardKitDocument() {
    static const std::string document = buildDocument();
    return document;
}

}  // namespace orvane
