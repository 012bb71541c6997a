#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvane {

// The design kit's tokens as data. No user-interface toolkit exists on this
// side: the dashboard is a web page, so each token is a record that the page's
// style sheet (designTokensCss) and the kit page render from. Values are the
// kit's own; a view that needs a value equal to a token uses the token.

// ---- Colours: a dark palette, one accent, three state colours.
struct OVColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    friend bool operator==(const OVColor&, const OVColor&) = default;
};

struct OVColorToken {
    enum class Built {
        sRGB,              // opaque sRGB components
        whiteWithOpacity,  // the platform's white at an opacity
        blackWithOpacity,  // the platform's black at an opacity
        sRGBWithOpacity,   // another token's components with an opacity below 1
        tokenWithOpacity,  // another token with the opacity operation applied
    };
    std::string_view name;  // "ovCanvas"
    Built built = Built::sRGB;
    OVColor color;
    bool hasShapeStyleShorthand = false;
};

// The 23 colour tokens in declaration order.
std::span<const OVColorToken> ovColorTokens();
// A token by name ("ovAccent"); none for an unknown name.
std::optional<OVColor> ovColor(std::string_view name);
// ovAccent with the opacity applied, unclamped.
OVColor ovAccentAlpha(double opacity);

// ---- Metrics, in points.
namespace OVSpace {
inline constexpr double x1 = 4, x2 = 8, x3 = 12, x4 = 16, x5 = 20, x6 = 24, x8 = 32;
}
namespace OVRadius {
inline constexpr double key = 8, control = 12, card = 16, panel = 22;
}
namespace OVSize {
struct Extent {
    double width;
    double height;
};
inline constexpr double hitTarget = 44, iconButton = 36, rowMinHeight = 52, primaryButtonHeight = 50,
                        secondaryButtonHeight = 44, chipHeight = 32, keycap = 36, keycapHit = 44, pod = 44,
                        podGrip = 16, dockIcon = 52, islandHeight = 44, segmentHeight = 36;
inline constexpr Extent grabber{36, 5};
}  // namespace OVSize
namespace OVLayer {
inline constexpr double canvas = 0, gestureFeedback = 1, hud = 2, pod = 3, toast = 4, overlay = 5;
}

enum class OVLayout { compact, regular, wide };

struct OVLayoutWidths {
    static constexpr double sidebarWidth = 320, formWidth = 560, readableWidth = 720, inspectorWidth = 360;
};

// compact below 680 points (or not a number, or a compact size class),
// wide from 1100, regular in between.
OVLayout resolveLayout(bool isRegularWidth, double containerWidth);

// A named metric for the style sheet and the kit page.
struct OVMetricToken {
    std::string_view name;     // "OVSpace.x1"
    std::string_view cssName;  // "--ov-space-x1"
    double value;
};
std::span<const OVMetricToken> ovMetricTokens();

// ---- Type.
enum class OVTextStyle { largeTitle, title3, headline, callout, subheadline, footnote, caption, caption2 };
enum class OVFontWeight { styleDefault, regular, medium, semibold, bold };
enum class OVFontDesign { unset, defaultDesign, monospaced };

struct OVFontToken {
    std::string_view name;                 // "OVFont.secondary"
    std::optional<OVTextStyle> textStyle;  // scales with the text size
    double fixedSizePt = 0;                // when there is no text style
    OVFontWeight weight = OVFontWeight::styleDefault;
    OVFontDesign design = OVFontDesign::unset;
    bool monospacedDigits = false;
};

// OVFont (text styles, fixed sizes, icons) then OVTVFont, in table order.
std::span<const OVFontToken> ovFontTokens();
const OVFontToken& ovFont(std::string_view name);  // aborts on an unknown name
// The size a text style has at the default text size, in points; the style
// sheet writes it in rem over a 16 px root, so it follows the browser's size.
double defaultPointSize(OVTextStyle style);
// The weight the style uses when a token leaves it at its default.
int styleDefaultWeight(OVTextStyle style);
int cssWeight(OVFontWeight weight, std::optional<OVTextStyle> style);

// ---- Elevation and motion.
struct OVElevation {
    OVColor color;
    double radius;
    double y;
};
namespace OVElevations {
inline constexpr OVElevation floating{{0, 0, 0, 0.28}, 16, 6};
inline constexpr OVElevation tvFocus{{0, 0, 0, 0.5}, 30, 18};
}  // namespace OVElevations

struct OVAnimation {
    enum class Curve { easeOut, easeInOut, linear, spring, interpolatingSpring };
    Curve curve = Curve::linear;
    double durationSeconds = 0;                                        // easeOut, easeInOut, linear
    double response = 0;                                               // spring
    double dampingFraction = 0;                                        // spring
    double mass = 0, stiffness = 0, damping = 0, initialVelocity = 0;  // interpolatingSpring
    bool repeatsForever = false;
    bool autoreverses = false;
    friend bool operator==(const OVAnimation&, const OVAnimation&) = default;
};

namespace OVMotion {
inline constexpr OVAnimation quick{.curve = OVAnimation::Curve::easeOut, .durationSeconds = 0.11};
inline constexpr OVAnimation standard{.curve = OVAnimation::Curve::spring, .response = 0.2, .dampingFraction = 0.85};
inline constexpr OVAnimation gentle{.curve = OVAnimation::Curve::spring, .response = 0.24, .dampingFraction = 1};
inline constexpr OVAnimation morph{.curve = OVAnimation::Curve::spring, .response = 0.24, .dampingFraction = 0.86};
inline constexpr OVAnimation settle{.curve = OVAnimation::Curve::spring, .response = 0.22, .dampingFraction = 0.82};
inline constexpr OVAnimation keyboard{
    .curve = OVAnimation::Curve::interpolatingSpring, .mass = 3, .stiffness = 1000, .damping = 500};
inline constexpr OVAnimation level{.curve = OVAnimation::Curve::linear, .durationSeconds = 0.06};
inline constexpr OVAnimation breathe{
    .curve = OVAnimation::Curve::easeInOut, .durationSeconds = 1.6, .repeatsForever = true, .autoreverses = true};
// With reduced motion every animation becomes one 0.14 s ease-in-out.
OVAnimation resolved(const OVAnimation& animation, bool reduceMotion);
}  // namespace OVMotion

struct OVMotionToken {
    std::string_view name;
    OVAnimation animation;
};
std::span<const OVMotionToken> ovMotionTokens();

// The CSS timing of an animation ("0.11s cubic-bezier(0,0,0.58,1)"); springs
// become their settling time under an ease-out, as a browser has no springs.
double cssDurationSeconds(const OVAnimation& animation);

// ---- Surfaces.
// One physical pixel at any display scale; scales below 1 give 1 point.
inline double hairlineThickness(double displayScale) { return 1.0 / std::max(1.0, displayScale); }

}  // namespace orvane
