#pragma once

#include <string>

namespace orvane {

// The kit's tokens as CSS custom properties on :root, for the dashboard page:
// colours as color(srgb …) with their exact components, metrics in px, text
// styles in rem (so they follow the browser's text size while the fixed HUD,
// key-cap and icon sizes stay in px), font weights, motion durations and
// easings (with a prefers-reduced-motion block that gives every animation the
// reduced 0.14 s ease-in-out) and the elevation shadows. Built once.
const std::string& designTokensCss();

// "ovAccentSoft" -> "--ov-accent-soft"; "OVFont.hudNumber" -> "--ov-font-hud-number".
std::string cssCustomPropertyName(std::string_view tokenName);

}  // namespace orvane
