#include "core/transport/RotationBridgeGeometry.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Geometry = RotationBridgeGeometry;
using Turn = Geometry::QuarterTurn;

TEST(RotationBridgeGeometryTest, TurnsFlagsAndRawValues) {
    EXPECT_EQ(Geometry::quarterTurnFromRawValue(3), Turn::counterClockwise);
    EXPECT_EQ(Geometry::quarterTurnFromRawValue(2), std::nullopt);
    EXPECT_EQ(Geometry::quarterTurnFromRawValue(-1), std::nullopt);
    EXPECT_EQ(Geometry::shaderFlag(Turn::none), 0u);
    EXPECT_EQ(Geometry::shaderFlag(Turn::clockwise), 16u);
    EXPECT_EQ(Geometry::shaderFlag(Turn::counterClockwise), 32u);

    const auto L = OrientationAxis::landscape;
    const auto P = OrientationAxis::portrait;
    EXPECT_EQ(Geometry::quarterTurn(L, L), Turn::none);
    EXPECT_EQ(Geometry::quarterTurn(L, P), Turn::clockwise);
    EXPECT_EQ(Geometry::quarterTurn(P, L), Turn::counterClockwise);
    EXPECT_EQ(Geometry::bridgeTurn({.bufferIsLandscape = true, .viewIsLandscape = false}), Turn::clockwise);
    EXPECT_EQ(Geometry::bridgeTurn({.bufferIsLandscape = false, .viewIsLandscape = true}), Turn::counterClockwise);
    EXPECT_EQ(Geometry::bridgeTurn({.bufferIsLandscape = true, .viewIsLandscape = true}), Turn::none);
    EXPECT_FALSE(Geometry::needsBridge({.bufferIsLandscape = false, .viewIsLandscape = false}));
    EXPECT_TRUE(Geometry::needsBridge({.bufferIsLandscape = true, .viewIsLandscape = false}));

    EXPECT_EQ(Geometry::layoutSize(1920, 1080, Turn::clockwise), (Geometry::Size{1080, 1920}));
    EXPECT_EQ(Geometry::layoutSize(1920, 1080, Turn::none), (Geometry::Size{1920, 1080}));
}

TEST(RotationBridgeGeometryTest, ClockwiseThenCounterClockwiseReturnsEveryPoint) {
    EXPECT_EQ(Geometry::rotatedUV(0.25, 0.1, Turn::clockwise), (Geometry::UV{0.1, 0.75}));
    EXPECT_EQ(Geometry::rotatedUV(0.25, 0.1, Turn::counterClockwise), (Geometry::UV{0.9, 0.25}));
    for (int i = 0; i <= 10; ++i) {
        for (int j = 0; j <= 10; ++j) {
            const double u = i / 10.0, v = j / 10.0;
            const auto turned = Geometry::rotatedUV(u, v, Turn::clockwise);
            const auto back = Geometry::rotatedUV(turned.u, turned.v, Turn::counterClockwise);
            EXPECT_NEAR(back.u, u, 1e-12) << u << "," << v;
            EXPECT_NEAR(back.v, v, 1e-12) << u << "," << v;
            EXPECT_EQ(Geometry::rotatedUV(u, v, Turn::none), (Geometry::UV{u, v}));
        }
    }
}

}  // namespace
}  // namespace orvane
