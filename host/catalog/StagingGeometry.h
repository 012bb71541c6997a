#pragma once

#include <optional>
#include <span>

#include "platform/desktop/Geometry.h"

namespace orvane {

// The rectangles of window staging, pure: the stage a target display offers,
// keeping a frame on the main display, the frame a window is remembered with
// before it is staged, and the tests of where a window lies. Every rectangle
// is in global points (origin at the main display's top left, y downwards).
struct StagingGeometry {
    // A display smaller than this takes no staged window.
    static constexpr double minimumTargetWidth = 300;
    static constexpr double minimumTargetHeight = 240;
    // The stage leaves 10 % of the display's height free at the top, at most
    // 30 points, and is never under 320 × 240.
    static constexpr double topInsetShare = 0.10;
    static constexpr double maximumTopInset = 30;
    static constexpr double minimumStageWidth = 320;
    static constexpr double minimumStageHeight = 240;
    // Mostly inside: at least 140 × 100 points with at least 45 % of the area.
    static constexpr double mostlyInsideMinimumWidth = 140;
    static constexpr double mostlyInsideMinimumHeight = 100;
    static constexpr double mostlyInsideShare = 0.45;

    // Whether a display is large enough for a staged window: at least
    // 300 × 240 (a NaN side is not).
    static bool takesStagedWindows(const Rect& bounds);

    // The single-window stage of a target display; none under 300 × 240.
    // 300 × 240 at (x, y) gives (x, y + 24, 320, 240).
    static std::optional<Rect> stageRect(const Rect& targetBounds);

    // The frame kept 8 points from the main display's sides, 32 from its top
    // and 40 from its bottom, at most the display less 16 × 72, at least
    // 320 × 240, in whole points; a frame too large sits at the top-left
    // margin. 5000 × 3000 on 1440 × 900 gives (8, 32, 1424, 828).
    static Rect clampToMainDisplay(const Rect& frame, const Rect& mainDisplay);

    // The centred frame a window gets back when its own frame is unknown or
    // was already on the stage: on 1440 × 900, (201, 48, 1036, 702).
    static Rect defaultFrame(const Rect& mainDisplay);

    // The frame to put a window back to after staging it: its current frame
    // kept on the main display, unless that frame is unknown, under 200 × 160,
    // or more than 45 % on the target display (then the default frame).
    static Rect frameToRemember(const std::optional<Rect>& current, const Rect& targetBounds, const Rect& mainDisplay);

    // The share of `rect`'s area (at least 1) that lies inside `bounds`.
    static double shareInside(const Rect& rect, const Rect& bounds);
    static bool isMostlyInside(const Rect& rect, const Rect& bounds);

    // Where a moved window goes on the stage: a known frame of at least
    // 180 × 120 keeps its size (capped to the stage) and is centred; anything
    // else fills the stage.
    static Rect moveTargetFrame(const std::optional<Rect>& current, const Rect& stage);

    // Whether a window shows at least 80 × 60 points on one of the displays.
    static bool showsOnAnyDisplay(const Rect& frame, std::span<const Rect> displays);

    // No larger than the stage and narrower than 560 or lower than 500.
    static bool fitsStageAsSmallWindow(const Rect& frame, const Rect& stage);

    // The bounds less their top inset, width kept: what a display of at
    // least 300 × 240 offered below its menu bar; (0, 0, 1440, 900) gives
    // (0, 30, 1440, 870). None for smaller bounds.
    static std::optional<Rect> belowTopInset(const Rect& bounds);

    // A window that keeps its size, centred on the stage in whole points:
    // 500 × 400 on (0, 30, 1920, 1050) goes to (710, 355).
    static Rect centredOnStage(const Size& size, const Rect& stage);

    // The two halves of a split stage: the left one takes `ratio` of the
    // width (clamped to 0.3 … 0.7, NaN counts as 0.7), both below the top
    // inset and at least 240 × 240, so that on a narrow display they overlap.
    struct SplitHalves {
        Rect left{};
        Rect right{};
        friend bool operator==(const SplitHalves&, const SplitHalves&) = default;
    };
    static SplitHalves splitHalves(const Rect& targetBounds, double ratio);

    // The first display whose left, top and width each lie within 8 points
    // of the target's (the height is not compared).
    static std::optional<Rect> matchingDisplay(std::span<const Rect> displays, const Rect& targetBounds);
};

}  // namespace orvane
