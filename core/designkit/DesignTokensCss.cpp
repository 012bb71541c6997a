#include "core/designkit/DesignTokensCss.h"

#include <cctype>

#include <fmt/format.h>

#include "core/designkit/DesignTokens.h"

namespace orvane {

std::string cssCustomPropertyName(std::string_view tokenName) {
    std::string_view rest = tokenName;
    std::string name = "--ov-";
    if (rest.starts_with("OVTVFont.")) {
        name += "tvfont-";
        rest.remove_prefix(9);
    } else if (rest.starts_with("OVFont.")) {
        name += "font-";
        rest.remove_prefix(7);
    } else if (rest.starts_with("OVMotion.")) {
        name += "motion-";
        rest.remove_prefix(9);
    } else if (rest.starts_with("ov")) {
        rest.remove_prefix(2);
    }
    // Camel case to kebab case; a run of capitals ("OK", "XS") stays one word.
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
        const bool previousUpper = i > 0 && std::isupper(static_cast<unsigned char>(rest[i - 1])) != 0;
        if (upper && i > 0 && !previousUpper && name.back() != '-') name += '-';
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

namespace {

std::string cssColor(const OVColor& color) {
    if (color.opacity == 1) return fmt::format("color(srgb {} {} {})", color.red, color.green, color.blue);
    return fmt::format("color(srgb {} {} {} / {})", color.red, color.green, color.blue, color.opacity);
}

std::string_view easing(OVAnimation::Curve curve) {
    switch (curve) {
        case OVAnimation::Curve::easeOut: return "cubic-bezier(0, 0, 0.58, 1)";
        case OVAnimation::Curve::easeInOut: return "cubic-bezier(0.42, 0, 0.58, 1)";
        case OVAnimation::Curve::linear: return "linear";
        case OVAnimation::Curve::spring:
        case OVAnimation::Curve::interpolatingSpring: return "cubic-bezier(0.2, 0.9, 0.3, 1)";
    }
    return "linear";
}

void appendFonts(std::string& css) {
    for (const auto& font : ovFontTokens()) {
        const std::string name = cssCustomPropertyName(font.name);
        if (font.textStyle) {
            css += fmt::format("  {}-size: {}rem;\n", name, defaultPointSize(*font.textStyle) / 16);
        } else {
            css += fmt::format("  {}-size: {}px;\n", name, font.fixedSizePt);
        }
        css += fmt::format("  {}-weight: {};\n", name, cssWeight(font.weight, font.textStyle));
        css += fmt::format("  {}-family: {};\n", name,
                           font.design == OVFontDesign::monospaced ? "var(--ov-family-mono)" : "var(--ov-family)");
        css += fmt::format("  {}-numeric: {};\n", name, font.monospacedDigits ? "tabular-nums" : "normal");
    }
}

void appendFontClasses(std::string& css) {
    for (const auto& font : ovFontTokens()) {
        const std::string name = cssCustomPropertyName(font.name);
        // ".ov-font-secondary" from "--ov-font-secondary".
        css += fmt::format(
            ".{} {{ font-family: var({}-family); font-size: var({}-size); font-weight: var({}-weight); "
            "font-variant-numeric: var({}-numeric); }}\n",
            name.substr(2), name, name, name, name);
    }
}

std::string buildCss() {
    std::string css = ":root {\n  color-scheme: dark;\n";
    css += "  --ov-family: system-ui, \"Noto Sans CJK SC\", \"Noto Sans\", sans-serif;\n";
    css += "  --ov-family-mono: ui-monospace, \"DejaVu Sans Mono\", \"Noto Sans Mono CJK SC\", monospace;\n";
    for (const auto& token : ovColorTokens()) {
        css += fmt::format("  {}: {};\n", cssCustomPropertyName(token.name), cssColor(token.color));
    }
    for (const auto& metric : ovMetricTokens()) {
        // Layers are plain numbers (z-index); everything else is a length.
        const bool layer = metric.name.starts_with("OVLayer.");
        css += fmt::format("  {}: {}{};\n", metric.cssName, metric.value, layer ? "" : "px");
    }
    appendFonts(css);
    for (const auto& motion : ovMotionTokens()) {
        const std::string name = cssCustomPropertyName(motion.name);
        css += fmt::format("  {}: {}s;\n  {}-easing: {};\n", name, cssDurationSeconds(motion.animation), name,
                           easing(motion.animation.curve));
    }
    css += fmt::format("  --ov-elevation-floating: 0 {}px {}px {};\n", OVElevations::floating.y,
                       OVElevations::floating.radius, cssColor(OVElevations::floating.color));
    css += fmt::format("  --ov-elevation-tv-focus: 0 {}px {}px {};\n", OVElevations::tvFocus.y,
                       OVElevations::tvFocus.radius, cssColor(OVElevations::tvFocus.color));
    css += "}\n";
    // Reduced motion: every animation is one 0.14 s ease-in-out.
    const auto reduced = OVMotion::resolved(OVMotion::quick, true);
    css += "@media (prefers-reduced-motion: reduce) {\n  :root {\n";
    for (const auto& motion : ovMotionTokens()) {
        const std::string name = cssCustomPropertyName(motion.name);
        css += fmt::format("    {}: {}s;\n    {}-easing: {};\n", name, reduced.durationSeconds, name,
                           easing(reduced.curve));
    }
    css += "  }\n}\n";
    appendFontClasses(css);
    return css;
}

}  // namespace

const std::string& designTokensCss() {
    static const std::string css = buildCss();
    return css;
}

}  // namespace orvane
