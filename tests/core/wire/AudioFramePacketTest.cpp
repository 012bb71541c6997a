#include "core/wire/AudioFramePacket.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const AudioPacketHeader stereoLpcm{
    .frameSeq = 0x01020304, .codecRaw = 2, .channels = 2, .sampleRateKhz = 48, .frameDurationMs = 5};

TEST(AudioFramePacketTest, SerialisesHeaderThenFrame) {
    const AudioFramePacket packet{.header = stereoLpcm, .data = {0xAA, 0xBB}};
    const Bytes wire = packet.serialize();
    EXPECT_EQ(wire, (Bytes{0x01, 0x02, 0x03, 0x04, 0x02, 0x02, 0x30, 0x05, 0xAA, 0xBB}));
    EXPECT_EQ(AudioFramePacket::deserialize(wire), packet);
}

TEST(AudioFramePacketTest, HeaderOnlyInputHasEmptyFrame) {
    auto packet = AudioFramePacket::deserialize(stereoLpcm.serialize());
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->data.empty());
}

TEST(AudioFramePacketTest, BadHeaderRefusesWhateverFollows) {
    Bytes wire = AudioFramePacket{.header = stereoLpcm, .data = Bytes(100, 0x11)}.serialize();
    wire[5] = 9;  // channels
    EXPECT_EQ(AudioFramePacket::deserialize(wire), std::nullopt);
    for (size_t cut = 0; cut < AudioPacketHeader::byteSize; ++cut) {
        EXPECT_EQ(AudioFramePacket::deserialize(ByteView(stereoLpcm.serialize()).first(cut)), std::nullopt) << cut;
    }
}

}  // namespace
}  // namespace orvane
