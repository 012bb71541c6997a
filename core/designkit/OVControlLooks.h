#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/designkit/DesignTokens.h"
#include "core/designkit/OVStatus.h"

namespace orvane {

// What the kit's controls look like in each state: fills, foregrounds and
// opacities as colour-token names. The page's component rules are generated
// from these tables, so its style sheet holds layout only.

// A control's colours in one state. An empty fill draws no background;
// `glass` puts the kit's glass surface behind it instead of a fill.
struct OVControlLook {
    std::string_view fill{};
    std::string_view foreground{};
    double opacity = 1;
    bool glass = false;
    friend bool operator==(const OVControlLook&, const OVControlLook&) = default;
};

// ---- Buttons and chip.
enum class OVButtonKind { primary, secondary, text, icon };

// The states a button style reads. The icon style has no enabled state;
// `destructive` is the text style's, `onVideo` and `isOn` the icon style's.
struct OVButtonState {
    bool enabled = true;
    bool pressed = false;
    bool destructive = false;
    bool onVideo = false;
    bool isOn = false;
    friend bool operator==(const OVButtonState&, const OVButtonState&) = default;
};

// Disabled wins over destructive; the secondary fill ignores the enabled
// state; the text style dims to 0.55 and the icon style to 0.7 while pressed.
OVControlLook buttonLook(OVButtonKind kind, const OVButtonState& state);
std::string_view toString(OVButtonKind kind);

// Dark text on the light capsule when selected.
OVControlLook chipLook(bool selected);

// ---- Keycap.
enum class OVKeycapLatchState { off, once, locked };
std::string_view toString(OVKeycapLatchState state);

// An explicit latch state wins; otherwise `isLatched` gives once or off.
OVKeycapLatchState keycapLatchState(bool isLatched, std::optional<OVKeycapLatchState> latchState);

struct OVKeycapLook {
    OVControlLook colors;
    bool lockDot = false;  // a 4 pt ovOnAccent dot under the label
    friend bool operator==(const OVKeycapLook&, const OVKeycapLook&) = default;
};
// A latched cap is accent whether pressed or not; an unlatched one shows the
// pressed glass fill only while a repeating press lasts.
OVKeycapLook keycapLook(OVKeycapLatchState latch, bool isPressing);

// The cap shows the symbol when there is one, else the title.
struct OVKeycapLabel {
    std::string text;
    bool isSymbol = false;
    friend bool operator==(const OVKeycapLabel&, const OVKeycapLabel&) = default;
};
OVKeycapLabel keycapLabel(std::string_view title, const std::optional<std::string>& systemImage);

// ---- Status pill: a spinner replaces the dot whatever the status.
struct OVStatusPillLook {
    std::optional<std::string_view> dotColor{};  // none: the spinner
    bool spinner = false;
    friend bool operator==(const OVStatusPillLook&, const OVStatusPillLook&) = default;
};
OVStatusPillLook statusPillLook(OVStatus status, bool showsSpinner);

// ---- Snap preview: the caption, only when present and not empty. The
// preview never takes touches.
std::optional<std::string> snapPreviewCaption(const std::optional<std::string>& label);

// ---- Floating panel: glass, or with reduced transparency ovSurface1 at
// 0.96 with a 0.5 pt ovHairline edge; the floating shadow in both.
struct OVFloatingPanelLook {
    double cornerRadius = 0;
    bool glass = true;
    std::string_view fill{};  // with reduced transparency
    double fillOpacity = 1;
    std::string_view edge{};
    double edgeWidth = 0;
    OVElevation shadow = OVElevations::floating;
};
OVFloatingPanelLook floatingPanelLook(double cornerRadius, bool reduceTransparency);

// ---- Segmented control.
enum class OVSegmentedStyle { glass, solid };
std::string_view toString(OVSegmentedStyle style);

struct OVSegmentedColors {
    OVColor trackFill, trackEdge, selectionFill, selectionEdge;
    friend bool operator==(const OVSegmentedColors&, const OVSegmentedColors&) = default;
};
OVSegmentedColors segmentedColors(OVSegmentedStyle style);

// A tap on the segment at `tapped`: the new selection, or none when that
// segment is already selected (nothing changes, nothing animates).
std::optional<size_t> segmentTap(std::optional<size_t> selected, size_t tapped);

}  // namespace orvane
