#include "core/wire/PacketHeader.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

Bytes validHeaderBytes() {
    return PacketHeader::make(PacketChannel::video, PacketFlags{0x05}, 1, 1184, 0x01020304, 0xA0B0C0D0).serialize();
}

TEST(PacketHeaderTest, SerialisesTheDocumentedLayout) {
    EXPECT_EQ(validHeaderBytes(),
              (Bytes{0x4F, 0x56, 0x01, 0x01, 0x05, 0x01, 0x04, 0xA0, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0}));
}

TEST(PacketHeaderTest, RoundTripKeepsUnnamedFlagBits) {
    auto header = PacketHeader::make(PacketChannel::probeAck, PacketFlags{0xC3}, 7, 0, 42, 99);
    auto parsed = PacketHeader::deserialize(header.serialize());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, header);
    EXPECT_EQ(parsed->flags.rawValue, 0xC3);
}

TEST(PacketHeaderTest, MalformedHeadersParseToNothing) {
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"swapped magic first byte", 0, 0x56},
        {"swapped magic second byte", 1, 0x4F},
        {"version 2", 2, 2},
        {"channel 0", 3, 0},
        {"channel 12", 3, 12},
    };
    for (const auto& c : cases) {
        Bytes bytes = validHeaderBytes();
        bytes[c.at] = c.value;
        EXPECT_EQ(PacketHeader::deserialize(bytes), std::nullopt) << c.what;
    }
    Bytes shortDatagram = validHeaderBytes();
    shortDatagram.pop_back();
    EXPECT_EQ(PacketHeader::deserialize(shortDatagram), std::nullopt);

    Bytes probeAck = validHeaderBytes();
    probeAck[3] = 11;
    EXPECT_EQ(PacketHeader::deserialize(probeAck)->channel, PacketChannel::probeAck);
}

TEST(PacketHeaderTest, ChannelRawValues) {
    EXPECT_EQ(rawValue(PacketChannel::video), 1);
    EXPECT_EQ(packetChannelFromRaw(0), std::nullopt);
    EXPECT_EQ(packetChannelFromRaw(12), std::nullopt);
    EXPECT_EQ(packetChannelFromRaw(8), PacketChannel::nack);
}

TEST(VideoFragmentHeaderTest, AnyTwelveBytesParseAndRoundTrip) {
    const Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x00, 0x09, 0x02, 0x03, 0x01, 0x07};
    auto header = VideoFragmentHeader::deserialize(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frameID, 0xFFFFFFFFu);
    EXPECT_EQ(header->fragIndex, 0x1234);
    EXPECT_EQ(header->dataFragCount, 9);
    EXPECT_EQ(header->serialize(), bytes);
    EXPECT_EQ(VideoFragmentHeader::deserialize(ByteView(bytes).first(11)), std::nullopt);
}

TEST(AudioPacketHeaderTest, RangeChecks) {
    const AudioPacketHeader good{
        .frameSeq = 5, .codecRaw = 0xFF, .channels = 8, .sampleRateKhz = 48, .frameDurationMs = 10};
    EXPECT_EQ(AudioPacketHeader::deserialize(good.serialize()), good);
    for (auto bad : {AudioPacketHeader{good.frameSeq, 0, 9, 48, 10}, AudioPacketHeader{good.frameSeq, 0, 0, 48, 10},
                     AudioPacketHeader{good.frameSeq, 0, 2, 0, 10}, AudioPacketHeader{good.frameSeq, 0, 2, 48, 0}}) {
        EXPECT_EQ(AudioPacketHeader::deserialize(bad.serialize()), std::nullopt);
    }
    EXPECT_EQ(AudioPacketHeader::deserialize(Bytes(7)), std::nullopt);
}

}  // namespace
}  // namespace orvane
