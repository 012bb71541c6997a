#include "core/wire/CursorPacket.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/common/ByteOrder.h"

namespace orvane {
namespace {

CursorPacket arrow(std::optional<Bytes> png) {
    return CursorPacket{.x = 0.25f,
                        .y = 0.75f,
                        .visible = true,
                        .shapeHash = 0x0102030405060708,
                        .hotSpotX = 1.0f,
                        .hotSpotY = 2.0f,
                        .width = 32,
                        .height = 0x0120,
                        .pngData = std::move(png)};
}

TEST(CursorPacketTest, PositionOnlyLayout) {
    const Bytes wire = arrow(std::nullopt).serialize();
    const Bytes expected = {0x3E, 0x80, 0x00, 0x00,  // x 0.25
                            0x3F, 0x40, 0x00, 0x00,  // y 0.75
                            0x01,                    // visible, no image
                            0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x3F, 0x80, 0x00, 0x00,  // hot spot 1.0
                            0x40, 0x00, 0x00, 0x00,                                                  // hot spot 2.0
                            0x00, 0x20, 0x01, 0x20};
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(CursorPacket::deserialize(wire), arrow(std::nullopt));
}

TEST(CursorPacketTest, EmptyImageStillCarriesFlagAndLength) {
    const Bytes wire = arrow(Bytes{}).serialize();
    ASSERT_EQ(wire.size(), 33u);
    EXPECT_EQ(wire[8], 0x03);
    EXPECT_EQ(readBigEndianUInt32(wire, 29), 0u);
    EXPECT_EQ(CursorPacket::deserialize(wire), arrow(Bytes{}));
    EXPECT_NE(CursorPacket::deserialize(wire), arrow(std::nullopt));
}

TEST(CursorPacketTest, ImageRoundTripsAndTrailingBytesAreIgnored) {
    Bytes wire = arrow(Bytes{0x89, 0x50, 0x4E, 0x47}).serialize();
    wire.push_back(0xEE);
    EXPECT_EQ(CursorPacket::deserialize(wire), arrow(Bytes{0x89, 0x50, 0x4E, 0x47}));
}

TEST(CursorPacketTest, EveryCutOfAnImagePacketFails) {
    const Bytes wire = arrow(Bytes{1, 2, 3}).serialize();
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        EXPECT_EQ(CursorPacket::deserialize(ByteView(wire).first(cut)), std::nullopt) << "cut at " << cut;
    }
}

TEST(CursorPacketTest, ImageLengthLimit) {
    for (uint32_t length : {CursorPacket::maxImageBytes, CursorPacket::maxImageBytes + 1}) {
        Bytes wire = arrow(Bytes(length, 0x42)).serialize();
        EXPECT_EQ(CursorPacket::deserialize(wire).has_value(), length == CursorPacket::maxImageBytes) << length;
    }
}

TEST(CursorPacketTest, NonFiniteCoordinatesRefusedButNoRangeCheck) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float CursorPacket::*field;
        float value;
        bool parses;
    };
    const Case cases[] = {
        {"x NaN", &CursorPacket::x, nan, false},
        {"y -inf", &CursorPacket::y, -inf, false},
        {"hotSpotX NaN", &CursorPacket::hotSpotX, nan, false},
        {"hotSpotY inf", &CursorPacket::hotSpotY, inf, false},
        {"x -0.5", &CursorPacket::x, -0.5f, true},
        {"y 1.7", &CursorPacket::y, 1.7f, true},
    };
    for (const auto& c : cases) {
        CursorPacket packet = arrow(std::nullopt);
        packet.*c.field = c.value;
        EXPECT_EQ(CursorPacket::deserialize(packet.serialize()).has_value(), c.parses) << c.what;
    }
}

TEST(CursorPacketTest, UnknownFlagBitsAreDroppedOnReserialising) {
    Bytes wire = arrow(Bytes{7}).serialize();
    wire[8] = 0xFB;
    auto packet = CursorPacket::deserialize(wire);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->visible);
    EXPECT_EQ(packet->pngData, Bytes{7});
    EXPECT_EQ(packet->serialize()[8], 0x03);

    Bytes flagWithoutLength = arrow(std::nullopt).serialize();
    flagWithoutLength[8] = 0x02;
    EXPECT_EQ(CursorPacket::deserialize(flagWithoutLength), std::nullopt);
}

}  // namespace
}  // namespace orvane
