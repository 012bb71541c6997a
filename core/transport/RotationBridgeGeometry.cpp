#include "core/transport/RotationBridgeGeometry.h"

namespace orvane {

std::optional<RotationBridgeGeometry::QuarterTurn> RotationBridgeGeometry::quarterTurnFromRawValue(int rawValue) {
    switch (rawValue) {
        case 0: return QuarterTurn::none;
        case 1: return QuarterTurn::clockwise;
        case 3: return QuarterTurn::counterClockwise;
        default: return std::nullopt;
    }
}

uint32_t RotationBridgeGeometry::shaderFlag(QuarterTurn turn) {
    switch (turn) {
        case QuarterTurn::none: return 0;
        case QuarterTurn::clockwise: return clockwiseFlag;
        case QuarterTurn::counterClockwise: return counterClockwiseFlag;
    }
    return 0;
}

RotationBridgeGeometry::QuarterTurn RotationBridgeGeometry::quarterTurn(OrientationAxis from, OrientationAxis to) {
    return bridgeTurn({.bufferIsLandscape = isLandscape(from), .viewIsLandscape = isLandscape(to)});
}

RotationBridgeGeometry::QuarterTurn RotationBridgeGeometry::bridgeTurn(BufferAndView orientations) {
    if (!needsBridge(orientations)) return QuarterTurn::none;
    return orientations.bufferIsLandscape ? QuarterTurn::clockwise : QuarterTurn::counterClockwise;
}

RotationBridgeGeometry::Size RotationBridgeGeometry::layoutSize(double width, double height, QuarterTurn turn) {
    if (isQuarterTurn(turn)) return {height, width};
    return {width, height};
}

RotationBridgeGeometry::UV RotationBridgeGeometry::rotatedUV(double u, double v, QuarterTurn turn) {
    switch (turn) {
        case QuarterTurn::none: return {u, v};
        case QuarterTurn::clockwise: return {v, 1 - u};
        case QuarterTurn::counterClockwise: return {1 - v, u};
    }
    return {u, v};
}

}  // namespace orvane
