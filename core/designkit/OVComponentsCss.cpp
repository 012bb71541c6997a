#include "core/designkit/OVComponentsCss.h"

#include <fmt/format.h>

#include "core/designkit/DesignTokensCss.h"
#include "core/designkit/OVControlLooks.h"

namespace orvane {

namespace {

std::string var(std::string_view token) { return fmt::format("var({})", cssCustomPropertyName(token)); }

std::string_view flag(bool value) { return value ? "true" : "false"; }

std::string rgba(const OVColor& c) {
    return fmt::format("color(srgb {} {} {} / {})", c.red, c.green, c.blue, c.opacity);
}

// The kit's glass surface: underlay, blurred material and a fine edge.
constexpr std::string_view glassDeclarations =
    "background: var(--ov-glass-underlay); backdrop-filter: blur(20px) saturate(1.4); "
    "box-shadow: inset 0 0 0 0.5px var(--ov-hairline-strong);";

std::string lookDeclarations(const OVControlLook& look) {
    std::string css;
    if (look.glass) {
        css += glassDeclarations;
    } else {
        css += fmt::format("background: {};", look.fill.empty() ? "transparent" : var(look.fill));
    }
    css += fmt::format(" color: {}; opacity: {};", var(look.foreground), look.opacity);
    return css;
}

void appendButtons(std::string& css) {
    for (const auto kind : {OVButtonKind::primary, OVButtonKind::secondary, OVButtonKind::text, OVButtonKind::icon}) {
        for (const bool enabled : {true, false}) {
            for (const bool pressed : {false, true}) {
                for (const bool destructive : {false, true}) {
                    for (const bool onVideo : {false, true}) {
                        for (const bool isOn : {false, true}) {
                            const OVButtonState state{enabled, pressed, destructive, onVideo, isOn};
                            css += fmt::format(
                                ".ov-button[data-kind=\"{}\"][data-enabled=\"{}\"][data-pressed=\"{}\"]"
                                "[data-destructive=\"{}\"][data-on-video=\"{}\"][data-on=\"{}\"] {{ {} }}\n",
                                toString(kind), flag(enabled), flag(pressed), flag(destructive), flag(onVideo),
                                flag(isOn), lookDeclarations(buttonLook(kind, state)));
                        }
                    }
                }
            }
        }
    }
    for (const bool selected : {false, true}) {
        css += fmt::format(".ov-chip[data-selected=\"{}\"] {{ {} }}\n", flag(selected),
                           lookDeclarations(chipLook(selected)));
    }
}

void appendKeycaps(std::string& css) {
    for (const auto latch : {OVKeycapLatchState::off, OVKeycapLatchState::once, OVKeycapLatchState::locked}) {
        for (const bool pressing : {false, true}) {
            const auto look = keycapLook(latch, pressing);
            css += fmt::format(".ov-keycap[data-latch=\"{}\"][data-pressing=\"{}\"] .cap {{ {} }}\n", toString(latch),
                               flag(pressing), lookDeclarations(look.colors));
            css += fmt::format(
                ".ov-keycap[data-latch=\"{}\"][data-pressing=\"{}\"] .lock-dot {{ display: {}; "
                "background: var(--ov-on-accent); }}\n",
                toString(latch), flag(pressing), look.lockDot ? "block" : "none");
        }
    }
}

void appendSegmented(std::string& css) {
    for (const auto style : {OVSegmentedStyle::glass, OVSegmentedStyle::solid}) {
        const auto colors = segmentedColors(style);
        css += fmt::format(".ov-segmented[data-style=\"{}\"] {{ background: {}; box-shadow: inset 0 0 0 0.5px {}; }}\n",
                           toString(style), rgba(colors.trackFill), rgba(colors.trackEdge));
        css += fmt::format(
            ".ov-segmented[data-style=\"{}\"] .segment[aria-checked=\"true\"] {{ background: {}; "
            "box-shadow: inset 0 0 0 0.5px {}; color: var(--ov-text-primary); font-weight: 600; }}\n",
            toString(style), rgba(colors.selectionFill), rgba(colors.selectionEdge));
    }
    css += ".ov-segmented .segment { background: transparent; color: var(--ov-text-secondary); font-weight: 500; }\n";
}

void appendSlider(std::string& css) {
    css += fmt::format(".ov-slider[data-style=\"solid\"] .rail {{ background: {}; }}\n", var("ovSurface3"));
    css += fmt::format(".ov-slider[data-style=\"glass\"] .rail {{ background: {}; }}\n", var("ovOnGlassFill"));
    css += fmt::format(".ov-slider .fill {{ background: {}; }}\n", var("ovAccent"));
    css += fmt::format(".ov-slider .thumb {{ background: {}; }}\n", var("ovTextPrimary"));
    css +=
        fmt::format(".ov-slider[data-dragging=\"true\"] .thumb {{ box-shadow: 0 0 10px {}; }}\n", var("ovAccentSoft"));
    css += fmt::format(".ov-slider .tick {{ color: {}; }}\n", var("ovTextSecondary"));
    css += fmt::format(".ov-slider .tick[data-highlighted=\"true\"] {{ color: {}; }}\n", var("ovTextPrimary"));
}

void appendSurfaces(std::string& css) {
    for (const bool reduce : {false, true}) {
        const auto look = floatingPanelLook(0, reduce);
        const std::string shadow =
            fmt::format("0 {}px {}px {}", look.shadow.y, look.shadow.radius, rgba(look.shadow.color));
        if (look.glass) {
            css += fmt::format(
                ".ov-floating-panel[data-reduce-transparency=\"false\"] {{ background: var(--ov-glass-underlay); "
                "backdrop-filter: blur(20px) saturate(1.4); box-shadow: inset 0 0 0 0.5px "
                "var(--ov-hairline-strong), {}; }}\n",
                shadow);
        } else {
            css += fmt::format(
                ".ov-floating-panel[data-reduce-transparency=\"true\"] {{ background: color-mix(in srgb, {} {}%, "
                "transparent); box-shadow: inset 0 0 0 {}px {}, {}; }}\n",
                var(look.fill), look.fillOpacity * 100, look.edgeWidth, var(look.edge), shadow);
        }
    }
    css += fmt::format(".ov-snap-preview {{ background: {}; box-shadow: inset 0 0 0 1px {}; pointer-events: none; }}\n",
                       var("ovAccentSoft"), var("ovAccentRing"));
    css += fmt::format(".ov-snap-preview .caption, .ov-status-pill {{ {} color: {}; }}\n", glassDeclarations,
                       var("ovTextPrimary"));
    css += fmt::format(".ov-confirm .prompt {{ color: {}; }}\n", var("ovTextSecondary"));
    css +=
        fmt::format(".ov-confirm .confirm {{ color: {}; background: {}; }}\n", var("ovDanger"), var("ovOnGlassFill"));
    css += fmt::format(".ov-confirm .cancel {{ color: {}; background: transparent; }}\n", var("ovTextPrimary"));
    css += fmt::format(".ov-state-view .symbol, .ov-state-view .message, .ov-state-view .percent {{ color: {}; }}\n",
                       var("ovTextSecondary"));
    css += fmt::format(".ov-state-view .title {{ color: {}; }}\n", var("ovTextPrimary"));
    css += fmt::format(".ov-state-view .bar {{ background: {}; }} .ov-state-view .bar > div {{ background: {}; }}\n",
                       var("ovSurface3"), var("ovAccent"));
    css += fmt::format(".ov-monogram, .ov-glyph {{ background: {}; color: {}; }}\n", var("ovSurface2"),
                       var("ovTextSecondary"));
    css += fmt::format(".ov-glyph {{ box-shadow: inset 0 0 0 1px {}; }}\n", var("ovHairline"));
    css += fmt::format(".ov-path-badge .label {{ color: {}; }}\n", var("ovTextSecondary"));
}

std::string build() {
    std::string css;
    appendButtons(css);
    appendKeycaps(css);
    appendSegmented(css);
    appendSlider(css);
    appendSurfaces(css);
    return css;
}

}  // namespace

const std::string& designKitComponentsCss() {
    static const std::string css = build();
    return css;
}

}  // namespace orvane
