#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// Which way up the client shows the stream. Its raw value is its name.
enum class OrientationAxis : uint8_t { portrait, landscape };

inline constexpr std::array<OrientationAxis, 2> allOrientationAxes = {OrientationAxis::portrait,
                                                                      OrientationAxis::landscape};

std::string_view toString(OrientationAxis axis);
// "portrait" or "landscape" exactly; any other text gives nothing.
std::optional<OrientationAxis> orientationAxisFromString(std::string_view rawValue);
[[nodiscard]] constexpr OrientationAxis orientationAxis(bool isLandscape) {
    return isLandscape ? OrientationAxis::landscape : OrientationAxis::portrait;
}
[[nodiscard]] constexpr bool isLandscape(OrientationAxis axis) { return axis == OrientationAxis::landscape; }

// The client's view size in points. Edges of 120 points or less are not a
// usable view (a window being dragged, a view not laid out yet).
struct ViewportMetrics {
    static constexpr double minimumUsableEdge = 120;

    double width = 0;
    double height = 0;

    // Both edges above 120; a NaN edge is not valid.
    [[nodiscard]] bool isValid() const { return width > minimumUsableEdge && height > minimumUsableEdge; }
    [[nodiscard]] bool isLandscape() const { return width > height; }
    [[nodiscard]] double shortEdge() const { return width < height ? width : height; }
    [[nodiscard]] double longEdge() const { return width < height ? height : width; }
    friend bool operator==(const ViewportMetrics&, const ViewportMetrics&) = default;
};

// Numbers each rotation request so that answers to a superseded one can be
// recognised and dropped. next() wraps at 2^64.
struct OrientationGeneration {
    static const OrientationGeneration zero;

    uint64_t value = 0;

    [[nodiscard]] constexpr OrientationGeneration next() const { return {value + 1}; }
    [[nodiscard]] constexpr bool superseded(OrientationGeneration by) const { return value < by.value; }
    friend constexpr auto operator<=>(const OrientationGeneration&, const OrientationGeneration&) = default;
};
inline constexpr OrientationGeneration OrientationGeneration::zero{};

// What a change of the client's viewport means for the stream: nothing, a
// turn between portrait and landscape, or a resize within one orientation; how
// long the client hides the picture, when it sends the new size, and whether a
// stale request may still go out. The rotation controller owns the timers and
// the request; it asks these questions with the viewports it saw.
struct OrientationTransitionPolicy {
    static constexpr double macHoldSeconds = 2.4;
    static constexpr double windowsHostHoldSeconds = 3.5;  // a Windows host re-creates its display more slowly
    static constexpr double holdCeilingSeconds = 4.5;
    static constexpr int rapidFlipCoalesceMilliseconds = 120;
    static constexpr int resizeDebounceMilliseconds = 350;
    static constexpr double preemptWindowSeconds = 0.75;
    static constexpr double ignoreDeltaPixels = 4.0;
    static constexpr double settledDeltaTolerancePixels = 32.0;
    static constexpr double crossfadeSeconds = 0.1;
    // Named apart from weakAlertSuppressSeconds(isWindowsHost), which chooses between the two.
    static constexpr double macWeakAlertSuppressSeconds = 3.5;
    static constexpr double windowsWeakAlertSuppressSeconds = 4.0;

    enum class TransitionKind : uint8_t { none, orientationFlip, continuousResize };

    struct Decision {
        TransitionKind kind = TransitionKind::none;
        std::optional<OrientationAxis> targetAxis{};  // absent for `none`
        OrientationGeneration generation{};
        double holdSeconds = 0;
        int transmitDelayMilliseconds = 0;
        bool requestKeyframe = false;
        double suppressWeakAlertSeconds = 0;
        bool shouldTransmit = false;
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    struct DecisionInput {
        std::optional<ViewportMetrics> previous{};
        ViewportMetrics next{};
        bool immediateFlip = false;  // the device itself reported a turn
        bool isWindowsHost = false;
        OrientationGeneration generation{};
        OrientationGeneration latestGeneration{};
    };

    [[nodiscard]] static double holdSeconds(bool isWindowsHost);
    [[nodiscard]] static double weakAlertSuppressSeconds(bool isWindowsHost);
    [[nodiscard]] static int transmitDelayMilliseconds(bool isWindowsHost);

    // Width and height each within 32 points of the previous ones.
    [[nodiscard]] static bool isWithinSettledTolerance(ViewportMetrics previous, ViewportMetrics next);

    // An invalid next viewport is `none`; an immediate flip to a valid one is a
    // flip even without a previous viewport; a change of 4 points or less on
    // both edges is `none`; otherwise a flip when the landscape-ness changed,
    // else a resize. An absent or invalid previous viewport is `none`.
    [[nodiscard]] static TransitionKind classify(std::optional<ViewportMetrics> previous, ViewportMetrics next,
                                                 bool immediateFlip);

    // A flip holds 3.5 s (Windows host) or 2.4 s, sends after 120 ms or at
    // once, asks for a keyframe and mutes weak-network alerts for 4.0 or 3.5 s;
    // a resize sends after the 350 ms debounce. Only a generation at least as
    // new as the latest one transmits, and `none` never does.
    [[nodiscard]] static Decision decide(const DecisionInput& input);

    [[nodiscard]] static bool shouldTransmit(OrientationGeneration generation, OrientationGeneration latestGeneration);

    // Smoothstep over the 0.1 s cross-fade: 0 at or before the start (and for
    // NaN), 1 from 0.1 s on, 0.5 half-way.
    [[nodiscard]] static double crossfadeAlpha(double elapsedSeconds);

    struct NormalizedPoint {
        double x = 0;
        double y = 0;
        friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
    };
    // A point in [0, 1]² of a picture shown one way, in the same picture turned
    // a quarter: from landscape (1 − y, x), from portrait (y, 1 − x).
    [[nodiscard]] static NormalizedPoint rotatedNormalizedPoint(double x, double y, OrientationAxis from,
                                                                OrientationAxis to);
};

}  // namespace orvane
