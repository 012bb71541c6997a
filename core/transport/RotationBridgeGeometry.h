#pragma once

#include <cstdint>
#include <optional>

#include "core/transport/OrientationTransitionPolicy.h"

namespace orvane {

// The quarter turn that shows a decoded buffer of one orientation in a view of
// the other while the host has not yet sent the new orientation: the turn, the
// size the turned buffer takes, and where a texture coordinate lands. The
// renderer draws; this only does the geometry.
struct RotationBridgeGeometry {
    // Raw values 0, 1 and 3: the number of clockwise quarter turns.
    enum class QuarterTurn : uint8_t { none = 0, clockwise = 1, counterClockwise = 3 };

    static constexpr uint32_t clockwiseFlag = 16;         // shader flag of `clockwise`
    static constexpr uint32_t counterClockwiseFlag = 32;  // shader flag of `counterClockwise`

    // 0, 1 and 3 only.
    [[nodiscard]] static std::optional<QuarterTurn> quarterTurnFromRawValue(int rawValue);
    [[nodiscard]] static bool isQuarterTurn(QuarterTurn turn) { return turn != QuarterTurn::none; }
    [[nodiscard]] static uint32_t shaderFlag(QuarterTurn turn);

    // Same axis: none; from landscape: clockwise; from portrait: counter-clockwise.
    [[nodiscard]] static QuarterTurn quarterTurn(OrientationAxis from, OrientationAxis to);

    // The renderer's two flags, named so that they cannot be swapped unseen.
    struct BufferAndView {
        bool bufferIsLandscape = false;
        bool viewIsLandscape = false;
    };
    // The same rule as quarterTurn, from the buffer to the view.
    [[nodiscard]] static QuarterTurn bridgeTurn(BufferAndView orientations);
    [[nodiscard]] static bool needsBridge(BufferAndView orientations) {
        return orientations.bufferIsLandscape != orientations.viewIsLandscape;
    }

    struct Size {
        double width = 0;
        double height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };
    // Any turn swaps the edges.
    [[nodiscard]] static Size layoutSize(double width, double height, QuarterTurn turn);

    struct UV {
        double u = 0;
        double v = 0;
        friend bool operator==(const UV&, const UV&) = default;
    };
    // clockwise (v, 1 − u), counter-clockwise (1 − v, u): each undoes the other.
    [[nodiscard]] static UV rotatedUV(double u, double v, QuarterTurn turn);
};

}  // namespace orvane
