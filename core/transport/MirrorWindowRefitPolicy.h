#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// A window frame or display area in global display points, origin top left,
// y growing downward.
struct MirrorWindowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    [[nodiscard]] double maxX() const { return x + width; }
    [[nodiscard]] double maxY() const { return y + height; }
    friend bool operator==(const MirrorWindowRect&, const MirrorWindowRect&) = default;
};

struct MirrorWindowRefitDecision {
    enum class Kind : uint8_t { refit, keep };

    Kind kind = Kind::keep;
    MirrorWindowRect frame{};  // `refit` only: where the window goes

    [[nodiscard]] static MirrorWindowRefitDecision refit(MirrorWindowRect frame) { return {Kind::refit, frame}; }
    [[nodiscard]] static MirrorWindowRefitDecision keep() { return {}; }
    friend bool operator==(const MirrorWindowRefitDecision&, const MirrorWindowRefitDecision&) = default;
};

// Where the other apps' windows go when the virtual display they are mirrored
// onto turns or changes size: the display's usable area, and per window
// whether to keep it or where to move it. A window that filled the old area
// fills the new one, a large one keeps its relative place and share, and any
// other is pulled inside the new area with its size. The app catalog records
// the frames before the turn and moves the windows. Results are whole points,
// rounded half away from zero.
struct MirrorWindowRefitPolicy {
    static constexpr double minimumUsableWidth = 300;
    static constexpr double minimumUsableHeight = 200;

    // The usable area of the display with bounds `targetDisplayBounds`. With a
    // screen frame of the display's size (within 4 points) and a visible frame
    // of at least 300 × 200 (both origin bottom left, y upward), the visible
    // frame's insets apply; otherwise the top loses min(fallbackMenuBarInset,
    // 10% of the height). Width and height never fall below 300 and 200, NaN
    // included; a coordinate that is not a number stays one.
    [[nodiscard]] static MirrorWindowRect quartzUsableFrame(const MirrorWindowRect& targetDisplayBounds,
                                                            const std::optional<MirrorWindowRect>& screenFrame,
                                                            const std::optional<MirrorWindowRect>& visibleFrame,
                                                            double fallbackMenuBarInset);

    struct DecideInput {
        MirrorWindowRect currentFrame{};
        std::optional<MirrorWindowRect> preRotationFrame{};
        std::optional<MirrorWindowRect> previousUsableBounds{};
        MirrorWindowRect targetUsableBounds{};
        double tolerance = 0;
    };

    // Keep for a target under 300 × 200 and for a window already within
    // `tolerance` of where it would go; otherwise refit. A current frame or
    // target with a field that is not finite keeps the window, and so does a
    // NaN tolerance or a candidate that overflows; a recorded frame or old
    // area with such a field counts as not recorded.
    [[nodiscard]] static MirrorWindowRefitDecision decide(const DecideInput& input);
};

}  // namespace orvane
