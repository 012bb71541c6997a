#include "core/common/ByteOrder.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace {

TEST(ByteOrderTest, ReadersRefuseEveryOffsetThatLeavesTooFewBytes) {
    const Bytes four = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(readBigEndianUInt16(four, 2), 0x0304);
    EXPECT_EQ(readBigEndianUInt16(four, 3), std::nullopt);
    EXPECT_EQ(readBigEndianUInt16(four, -1), std::nullopt);
    EXPECT_EQ(readBigEndianUInt32(four, 0), 0x01020304u);
    EXPECT_EQ(readBigEndianUInt32(four, 1), std::nullopt);
    EXPECT_EQ(readBigEndianUInt64(four, 0), std::nullopt);
    EXPECT_EQ(readBigEndianUInt16(ByteView{}, 0), std::nullopt);
}

TEST(ByteOrderTest, OffsetsNearTheTopOfTheRangeAreRefusedWithoutOverflow) {
    const Bytes eight(8, 0xFF);
    constexpr long long top = std::numeric_limits<long long>::max();
    for (long long at : {top, top - 3, top - 7, std::numeric_limits<long long>::min()}) {
        EXPECT_EQ(readBigEndianUInt64(eight, at), std::nullopt) << at;
        EXPECT_EQ(readBigEndianUInt32(eight, at), std::nullopt) << at;
    }
    EXPECT_EQ(readBigEndianUInt64(eight, 0), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(readBigEndianUInt64(eight, 1), std::nullopt);
}

TEST(ByteOrderTest, OffsetsCountFromTheFirstByteOfASlice) {
    Bytes parent(16);
    parent[10] = 0xAB;
    parent[11] = 0xCD;
    ByteView slice = ByteView(parent).subspan(10);
    EXPECT_EQ(readBigEndianUInt16(slice, 0), 0xABCD);
}

TEST(ByteOrderTest, WritersAreMostSignificantFirstAndRoundTrip) {
    Bytes out;
    appendBigEndianFloat(out, 1.0f);
    EXPECT_EQ(out, (Bytes{0x3F, 0x80, 0x00, 0x00}));
    out.clear();
    appendBigEndian(out, uint64_t{0x0102030405060708});
    appendBigEndian(out, uint16_t{0xBEEF});
    EXPECT_EQ(readBigEndianUInt64(out, 0), 0x0102030405060708u);
    EXPECT_EQ(readBigEndianUInt16(out, 8), 0xBEEF);
    EXPECT_EQ(readBigEndianFloat(Bytes{0x3F, 0x80, 0, 0}, 0), 1.0f);
}

}  // namespace
}  // namespace orvane
