#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/capture/VirtualDisplayConfiguration.h"
#include "platform/desktop/DesktopScene.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/VirtualDisplayService.h"

namespace orvane {

// How well one display mode serves a request.
struct ModeScore {
    DisplayMode mode{};
    int score = 0;
    bool isExact = false;         // pixel, logical and twofold conditions all hold
    bool refreshMatches = false;  // within 2 Hz of the request
    friend bool operator==(const ModeScore&, const ModeScore&) = default;
};

// The pure rules of the virtual display: which mode matches a request, how
// modes score, which modes to offer, what to declare when the display is made,
// when the canvas can be turned instead of rebuilt, and where the Dock must
// lie. No clock, no display: VirtualDisplayManager feeds them what it reads.
//
// Against a request of pixel size PW × PH, logical size LW × LH and rate R:
// - exact: pixels within 4, points within 2, twice the points in pixels when
//   HiDPI, rate within 2 Hz (difference below 2);
// - loose: same landscape-ness (a square is not landscape), points within 12,
//   twice in pixels when HiDPI;
// - loose with refresh: a landscape request wants a landscape mode, a portrait
//   one a portrait mode, a square one any; points within 12, twice when
//   HiDPI, rate within 2 Hz.
//
// Scores: 1000 for the pixels, 500 for the points, 250 for twofold (or a
// request that is not HiDPI), then 120 for the rate or else 40 for a rate of
// at least 58 Hz. An exact mode at the right rate scores 1870; a 1920 × 1080
// mode at 120 Hz against a 60 Hz request of that size 1790; a 1210 × 834 mode
// drawn at one pixel per point against HiDPI 2420 × 1668 at the rate 620.
struct VirtualDisplayModeRules {
    static constexpr int64_t exactPixelSlack = 4;
    static constexpr int64_t exactPointSlack = 2;
    static constexpr int64_t loosePointSlack = 12;
    static constexpr double rateSlackHz = 2;
    static constexpr double acceptableRateHz = 58;

    static bool matchesExactly(const DisplayMode& mode, const VirtualDisplayConfiguration& config);
    static bool matchesLoosely(const DisplayMode& mode, const VirtualDisplayConfiguration& config);
    static bool matchesLooselyWithRefresh(const DisplayMode& mode, const VirtualDisplayConfiguration& config);
    static ModeScore score(const DisplayMode& mode, const VirtualDisplayConfiguration& config);
    // The first mode with the highest score; none for no modes.
    static std::optional<ModeScore> best(std::span<const DisplayMode> modes, const VirtualDisplayConfiguration& config);
    // Of the modes that match exactly, the one whose rate is closest to the
    // request's, the earlier on a tie; none when none matches.
    static std::optional<DisplayMode> closestExactMode(std::span<const DisplayMode> modes,
                                                       const VirtualDisplayConfiguration& config);

    // The modes to offer for a pixel size, scale and rate: the size in points
    // (half the pixels when the scale is at least 1.5, 360 under 720 pixels)
    // at the requested rate (unless within 2 Hz of 120 or 60), then 120 and
    // 60 for a rate of 90 or more, else 60 and 120; then, unless square, the
    // same with width and height swapped. 1920 × 1080 at 1 and 60 Hz offers
    // 1920 × 1080 at 60 and 120 Hz, then 1080 × 1920 at 60 and 120 Hz.
    static std::vector<VirtualDisplayMode> offeredModes(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor,
                                                        double refreshRate);

    // What a new display declares: its largest side in pixels (at least 3840),
    // and its physical size, the same both ways: the smaller side at 226 pixels
    // per inch when HiDPI, else 113, at least 120 mm. 2420 × 1668 at 2 →
    // 3840 and 187.5 mm; 1920 × 1080 at 1 → 3840 and 242.8 mm; 720 × 720 at 2 → 120 mm.
    struct DescriptorGeometry {
        uint32_t maxPixels = 0;
        double sizeMillimeters = 0;
        friend bool operator==(const DescriptorGeometry&, const DescriptorGeometry&) = default;
    };
    static DescriptorGeometry descriptorGeometry(const VirtualDisplayConfiguration& config);

    // The rotation that turns the canvas the display was made with into the
    // request: 0 for the canvas itself, 90 for the canvas with its sides
    // swapped; none when they differ otherwise, differ in HiDPI or by 2 Hz or
    // more, or the canvas is square.
    static std::optional<uint32_t> rotationBetween(const VirtualDisplayConfiguration& canvas,
                                                   const VirtualDisplayConfiguration& request);
    // Whether the turned display's bounds show the request: at least 300 × 240
    // points, and either the request's orientation (landscape when its logical
    // height is below its width) or within 8 points of its logical size.
    static bool boundsShowRotation(const Rect& bounds, const VirtualDisplayConfiguration& request);

    // Whether the Dock's list lies on the display, with 12 points of slack:
    // a horizontal list (at least as wide as high) within the display's sides
    // with its top edge between the display's top and bottom; a vertical one
    // within its top and bottom with its sides overlapping the display's.
    static bool dockListLiesOnDisplay(const Rect& list, const Rect& display);
};

}  // namespace orvane
