#include "core/designkit/OVControlLooks.h"

namespace orvane {

namespace {

OVControlLook primaryLook(const OVButtonState& s) {
    if (!s.enabled) return {.fill = "ovSurface2", .foreground = "ovTextDisabled"};
    return {.fill = s.pressed ? "ovAccentPressed" : "ovAccent", .foreground = "ovOnAccent"};
}

OVControlLook secondaryLook(const OVButtonState& s) {
    return {.fill = s.pressed ? "ovSurface3" : "ovSurface2",
            .foreground = s.enabled ? "ovTextPrimary" : "ovTextDisabled"};
}

OVControlLook textLook(const OVButtonState& s) {
    std::string_view foreground = "ovAccent";
    if (!s.enabled) {
        foreground = "ovTextDisabled";
    } else if (s.destructive) {
        foreground = "ovDanger";
    }
    return {.fill = "", .foreground = foreground, .opacity = s.pressed ? 0.55 : 1};
}

OVControlLook iconLook(const OVButtonState& s) {
    return {.fill = s.onVideo ? "" : (s.pressed ? "ovSurface3" : "ovSurface2"),
            .foreground = s.isOn ? "ovAccent" : "ovTextPrimary",
            .opacity = s.pressed ? 0.7 : 1,
            .glass = s.onVideo};
}

}  // namespace

OVControlLook buttonLook(OVButtonKind kind, const OVButtonState& state) {
    switch (kind) {
        case OVButtonKind::primary: return primaryLook(state);
        case OVButtonKind::secondary: return secondaryLook(state);
        case OVButtonKind::text: return textLook(state);
        case OVButtonKind::icon: return iconLook(state);
    }
    return {};
}

std::string_view toString(OVButtonKind kind) {
    switch (kind) {
        case OVButtonKind::primary: return "primary";
        case OVButtonKind::secondary: return "secondary";
        case OVButtonKind::text: return "text";
        case OVButtonKind::icon: return "icon";
    }
    return "";
}

OVControlLook chipLook(bool selected) {
    if (selected) return {.fill = "ovTextPrimary", .foreground = "ovCanvas"};
    return {.fill = "ovSurface1", .foreground = "ovTextSecondary"};
}

std::string_view toString(OVKeycapLatchState state) {
    switch (state) {
        case OVKeycapLatchState::off: return "off";
        case OVKeycapLatchState::once: return "once";
        case OVKeycapLatchState::locked: return "locked";
    }
    return "";
}

OVKeycapLatchState keycapLatchState(bool isLatched, std::optional<OVKeycapLatchState> latchState) {
    if (latchState) return *latchState;
    return isLatched ? OVKeycapLatchState::once : OVKeycapLatchState::off;
}

OVKeycapLook keycapLook(OVKeycapLatchState latch, bool isPressing) {
    if (latch == OVKeycapLatchState::off) {
        return {
            .colors = {.fill = isPressing ? "ovOnGlassFillPressed" : "ovOnGlassFill", .foreground = "ovTextPrimary"}};
    }
    return {.colors = {.fill = "ovAccent", .foreground = "ovOnAccent"}, .lockDot = latch == OVKeycapLatchState::locked};
}

OVKeycapLabel keycapLabel(std::string_view title, const std::optional<std::string>& systemImage) {
    if (systemImage) return {.text = *systemImage, .isSymbol = true};
    return {.text = std::string(title), .isSymbol = false};
}

OVStatusPillLook statusPillLook(OVStatus status, bool showsSpinner) {
    if (showsSpinner) return {.dotColor = std::nullopt, .spinner = true};
    return {.dotColor = colorTokenName(status), .spinner = false};
}

std::optional<std::string> snapPreviewCaption(const std::optional<std::string>& label) {
    if (!label || label->empty()) return std::nullopt;
    return label;
}

OVFloatingPanelLook floatingPanelLook(double cornerRadius, bool reduceTransparency) {
    if (!reduceTransparency) return {.cornerRadius = cornerRadius, .glass = true};
    return {.cornerRadius = cornerRadius,
            .glass = false,
            .fill = "ovSurface1",
            .fillOpacity = 0.96,
            .edge = "ovHairline",
            .edgeWidth = 0.5};
}

std::string_view toString(OVSegmentedStyle style) { return style == OVSegmentedStyle::glass ? "glass" : "solid"; }

OVSegmentedColors segmentedColors(OVSegmentedStyle style) {
    const auto white = [](double opacity) { return OVColor{1, 1, 1, opacity}; };
    if (style == OVSegmentedStyle::glass) {
        return {.trackFill = white(0.08),
                .trackEdge = white(0.10),
                .selectionFill = white(0.22),
                .selectionEdge = white(0.16)};
    }
    return {.trackFill = *ovColor("ovSurface2"),
            .trackEdge = white(0.06),
            .selectionFill = *ovColor("ovSurface3"),
            .selectionEdge = white(0.08)};
}

std::optional<size_t> segmentTap(std::optional<size_t> selected, size_t tapped) {
    if (selected == tapped) return std::nullopt;
    return tapped;
}

}  // namespace orvane
