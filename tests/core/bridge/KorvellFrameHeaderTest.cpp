#include "core/bridge/KorvellFrameHeader.h"

#include <gtest/gtest.h>

#include "tests/core/bridge/support/WirePrinting.h"

namespace orvane {
namespace {

Bytes frameOf(const KorvellFrameHeader& header, size_t payloadAndTagBytes = 16) {
    const auto encoded = header.encode();
    Bytes frame(encoded.begin(), encoded.end());
    frame.resize(frame.size() + payloadAndTagBytes, 0xEE);
    return frame;
}

TEST(KorvellFrameHeaderTest, EncodesMagicVersionHashAndSequenceBigEndian) {
    const KorvellFrameHeader header{.deviceIDHash = 0x0102030405060708, .seq = 0x1112131415161718};
    const KorvellFrameHeader::Encoded expected = {0x51, 0x58, 0x02, 1,    2,    3,    4,    5,    6,   7,
                                                  8,    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    EXPECT_EQ(header.encode(), expected);
    EXPECT_EQ(KorvellFrameHeader::parse(frameOf(header)), header);
}

// Each row breaks the frame in one more way than the row before, so each
// test of the parser must come before the next.
TEST(KorvellFrameHeaderTest, ReportsTheFirstFailingTestInOrder) {
    const Bytes good = frameOf({.deviceIDHash = 7, .seq = 9});
    struct Row {
        const char* name;
        Bytes datagram;
        KorvellWireError error;
    };
    Bytes badMagic = good;
    badMagic[1] = 'Y';
    Bytes badVersion = good;
    badVersion[2] = 1;
    Bytes shortAndBadMagic(badMagic.begin(), badMagic.begin() + 34);
    const Row rows[] = {
        {"empty", {}, KorvellWireError::frameTooShort()},
        {"34 bytes with wrong magic", shortAndBadMagic, KorvellWireError::frameTooShort()},
        {"wrong magic and version",
         [&] {
             Bytes b = badMagic;
             b[2] = 1;
             return b;
         }(),
         KorvellWireError::invalidMagic()},
        {"version 1", badVersion, KorvellWireError::unsupportedVersion(1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KorvellFrameHeader::parse(row.datagram), std::unexpected(row.error));
    }
}

TEST(KorvellFrameHeaderTest, AnyPrefixShorterThanAnEmptyFrameIsTooShort) {
    const Bytes frame = frameOf({.deviceIDHash = 1, .seq = 2});
    ASSERT_EQ(frame.size(), 35u);
    for (size_t length = 0; length < frame.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(KorvellFrameHeader::parse(ByteView(frame).first(length)),
                  std::unexpected(KorvellWireError::frameTooShort()));
    }
    EXPECT_TRUE(KorvellFrameHeader::parse(frame));
}

TEST(KorvellFrameHeaderTest, WritesAnyVersionButParsesOnlyVersionTwo) {
    const KorvellFrameHeader header{.version = 3, .deviceIDHash = 1, .seq = 2};
    EXPECT_EQ(header.encode()[2], 3);
    EXPECT_EQ(KorvellFrameHeader::parse(frameOf(header)), std::unexpected(KorvellWireError::unsupportedVersion(3)));
}

}  // namespace
}  // namespace orvane
