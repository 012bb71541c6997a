#include "core/transport/RUDPFramer.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(RUDPFramerTest, BuildsTheDocumentedLayouts) {
    EXPECT_EQ(RUDPFramer::buildDataChunk(0x01020304, 2, 3, Bytes{0xAA, 0xBB}),
              (Bytes{0x01, 0x01, 0x02, 0x03, 0x04, 0x00, 0x02, 0x00, 0x03, 0x00, 0xAA, 0xBB}));
    const Bytes ack{0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01};
    EXPECT_EQ(RUDPFramer::buildAck(0x0A0B0C0D, 0xFFFF, 0x80000001), ack);
    const RUDPFramer::AckBytes fixed = RUDPFramer::ackBytes(0x0A0B0C0D, 0xFFFF, 0x80000001);
    EXPECT_EQ(Bytes(fixed.begin(), fixed.end()), ack);
}

TEST(RUDPFramerTest, DataChunksParseOnlyWithinTheirLimits) {
    struct Case {
        const char* what;
        Bytes payload;
        bool parses;
    };
    auto chunk = [](uint16_t idx, uint16_t count, size_t bytes) {
        return RUDPFramer::buildDataChunk(7, idx, count, Bytes(bytes, 0x5A));
    };
    Bytes wrongType = chunk(0, 1, 4);
    wrongType[0] = 0x02;
    Bytes cutHeader = chunk(0, 1, 0);
    cutHeader.pop_back();
    const Case cases[] = {
        {"empty chunk", chunk(0, 1, 0), true},
        {"largest chunk, 1070 bytes", chunk(0, 1, 1060), true},
        {"1071 bytes", chunk(0, 1, 1061), false},
        {"header cut to 9 bytes", cutHeader, false},
        {"index equal to count", chunk(3, 3, 1), false},
        {"count 0", chunk(0, 0, 1), false},
        {"count 8192", chunk(8191, 8192, 1), true},
        {"count 8193", chunk(0, 8193, 1), false},
        {"subtype 2", wrongType, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RUDPFramer::parseDataChunk(c.payload).has_value(), c.parses) << c.what;
    }
    const Bytes payload = chunk(1, 2, 3);
    auto parsed = RUDPFramer::parseDataChunk(payload);  // borrows from payload
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->msgID, 7u);
    EXPECT_EQ(parsed->chunkIdx, 1);
    EXPECT_EQ(parsed->chunkCount, 2);
    EXPECT_EQ(Bytes(parsed->chunk.begin(), parsed->chunk.end()), Bytes(3, 0x5A));
}

TEST(RUDPFramerTest, AcknowledgementsNeedElevenBytesAndIgnoreTheRest) {
    Bytes ack = RUDPFramer::buildAck(9, 4, 0x5);
    EXPECT_EQ(RUDPFramer::parseAck(ack), (RUDPFramer::Ack{.msgID = 9, .chunkIdx = 4, .ackMask = 0x5}));
    EXPECT_EQ(RUDPFramer::parseAck(ByteView(ack).first(10)), std::nullopt);
    ack.push_back(0xEE);
    EXPECT_EQ(RUDPFramer::parseAck(ack), (RUDPFramer::Ack{.msgID = 9, .chunkIdx = 4, .ackMask = 0x5}));
    ack[0] = 0x01;
    EXPECT_EQ(RUDPFramer::parseAck(ack), std::nullopt);
}

}  // namespace
}  // namespace orvane
