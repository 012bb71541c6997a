#include "core/transport/MediaFragmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/common/ByteOrder.h"
#include "support/MediaTestFrames.h"

namespace orvane {
namespace media_fragmenter_test {
namespace {

using testing_media::patternFrame;

struct Fragmented {
    std::vector<FragmentedPacket> packets;
    uint32_t sequencesUsed = 0;
};

Fragmented fragment(const MediaFragmenter& fragmenter, ByteView frame, bool isKeyframe, bool hasParameterSets,
                    double fecRatio) {
    uint32_t next = 100;
    auto result = fragmenter.fragmentVideoFrame(frame,
                                                {.frameID = 77,
                                                 .timestampUs = 123456,
                                                 .codec = VideoCodecType::hevcMain10,
                                                 .isKeyframe = isKeyframe,
                                                 .hasParameterSets = hasParameterSets,
                                                 .colorSpace = 9,
                                                 .fecRatio = fecRatio,
                                                 .epoch = 1},
                                                [&] { return next++; });
    EXPECT_TRUE(result.has_value());
    if (!result) return {};
    // Moved, not copied: a copy would lose the spare capacity kept for the tag.
    return {std::move(*result), next - 100};
}

VideoFragmentHeader fragmentHeaderOf(const FragmentedPacket& packet) {
    return *VideoFragmentHeader::deserialize(packet.payload());
}

// Parity bytes recomputed the slow way, byte by byte, from the frame itself.
Bytes expectedParity(ByteView frame, size_t shard, size_t dataCount, size_t parityCount, size_t stripe) {
    Bytes parity(std::min(shard, frame.size() - stripe * shard));
    uint16_t lengthWord = 0;
    for (size_t i = stripe; i < dataCount; i += parityCount) {
        const size_t begin = i * shard;
        const size_t length = std::min(shard, frame.size() - begin);
        lengthWord ^= static_cast<uint16_t>(length);
        for (size_t b = 0; b < length; ++b) parity[b] ^= frame[begin + b];
    }
    Bytes payload;
    appendBigEndian(payload, lengthWord);
    payload.insert(payload.end(), parity.begin(), parity.end());
    return payload;
}

// Checks every rule the receiver relies on: order, numbering, headers, the
// plaintext datagram bytes, data bytes and parity contents.
void expectWellFormed(const Fragmented& result, ByteView frame, const MediaFragmenter& fragmenter, size_t dataCount,
                      size_t parityCount) {
    const size_t shard = size_t(fragmenter.maxShardDataBytes());
    ASSERT_EQ(result.packets.size(), dataCount + parityCount);
    EXPECT_EQ(result.sequencesUsed, dataCount + parityCount);
    for (size_t k = 0; k < result.packets.size(); ++k) {
        const FragmentedPacket& packet = result.packets[k];
        const bool isParity = k >= dataCount;
        SCOPED_TRACE(::testing::Message() << "packet " << k);
        EXPECT_EQ(PacketHeader::deserialize(packet.datagram), packet.header);
        EXPECT_EQ(packet.header.sequence, 100 + k);
        EXPECT_EQ(packet.header.channel, isParity ? PacketChannel::fec : PacketChannel::video);
        EXPECT_EQ(packet.header.payloadLength, packet.payload().size());
        EXPECT_GE(packet.datagram.capacity(), packet.datagram.size() + PairingCrypto::tagSize);
        const auto fragmentHeader = fragmentHeaderOf(packet);
        EXPECT_EQ(fragmentHeader.fragIndex, k);
        EXPECT_EQ(packet.fragIndex, k);  // what the sender files the datagram under
        EXPECT_EQ(fragmentHeader.dataFragCount, dataCount);
        EXPECT_EQ(fragmentHeader.fecFragCount, parityCount);
        EXPECT_EQ(fragmentHeader.codecRaw, 2);
        EXPECT_EQ(fragmentHeader.colorSpace, 9);
        const ByteView body = packet.payload().subspan(VideoFragmentHeader::byteSize);
        if (isParity) {
            EXPECT_TRUE(std::ranges::equal(body, expectedParity(frame, shard, dataCount, parityCount, k - dataCount)));
        } else {
            EXPECT_TRUE(std::ranges::equal(body, frame.subspan(k * shard, std::min(shard, frame.size() - k * shard))));
        }
    }
}

TEST(MediaFragmenterTest, ShardBudgetFromPayloadBudget) {
    const std::pair<int, int> cases[] = {{1200, 1154}, {1140, 1094}, {78, 32},       {77, 32},
                                         {0, 32},      {-5, 32},     {65535, 65489}, {100000, 65489}};
    for (auto [budget, shard] : cases) EXPECT_EQ(MediaFragmenter(budget).maxShardDataBytes(), shard) << budget;
}

TEST(MediaFragmenterTest, ParityCountFollowsRatioAndFrameKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int dataCount;
        double ratio;
        bool isKeyframe;
        int parity;
    } const cases[] = {
        {1, 0.0, false, 0},   {1, 0.0, true, 1},    {3, 0.5, false, 2},  {300, 1.0, false, 255},
        {10, 1.7, false, 10}, {10, -0.3, false, 0}, {10, -0.3, true, 1}, {10, nan, false, 10},
        {10, 0.01, false, 1}, {4, 0.25, false, 1},  {5, 0.25, true, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaFragmenter::parityFragmentCount(c.dataCount, c.ratio, c.isKeyframe), c.parity)
            << c.dataCount << " fragments, ratio " << c.ratio << (c.isKeyframe ? " keyframe" : "");
    }
}

// The frames that matter, from the smallest P-frame to the fragment limit.
TEST(MediaFragmenterTest, FramesFragmentAsLaidOut) {
    struct Case {
        const char* what;
        int budget;
        size_t frameBytes;
        bool isKeyframe;
        bool hasParameterSets;
        double ratio;
        size_t dataCount;
        size_t parityCount;
        uint8_t dataFlags, lastDataFlags, parityFlags, frameFlags;
    } const cases[] = {
        {"1-byte P-frame", 1200, 1, false, false, 0.0, 1, 0, 0x04, 0x04, 0, 0},
        {"keyframe with parameter sets", 1200, 3000, true, true, 0.0, 3, 1, 0x21, 0x25, 0x29, 3},
        {"keyframe without parameter sets", 1200, 1154, true, false, 0.0, 1, 1, 0x05, 0x05, 0x09, 1},
        {"P-frame with parameter sets", 1200, 100, false, true, 1.0, 1, 1, 0x24, 0x24, 0x28, 2},
        {"3000 bytes at half parity", 1200, 3000, false, false, 0.5, 3, 2, 0x00, 0x04, 0x08, 0},
        {"300 fragments at full parity", 1200, 300 * 1154, false, false, 1.0, 300, 255, 0x00, 0x04, 0x08, 0},
        {"ratio 1.7 is 1", 1200, 4000, false, false, 1.7, 4, 4, 0x00, 0x04, 0x08, 0},
        {"ratio -0.3 is 0", 1200, 4000, false, false, -0.3, 4, 0, 0x00, 0x04, 0x08, 0},
        {"WAN budget", 1140, 2 * 1094 + 1, false, false, 0.1, 3, 1, 0x00, 0x04, 0x08, 0},
        {"exactly the fragment limit", 0, 8192 * 32, false, false, 0.02, 8192, 164, 0x00, 0x04, 0x08, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MediaFragmenter fragmenter(c.budget);
        const Bytes frame = patternFrame(c.frameBytes);
        const Fragmented result = fragment(fragmenter, frame, c.isKeyframe, c.hasParameterSets, c.ratio);
        expectWellFormed(result, frame, fragmenter, c.dataCount, c.parityCount);
        for (size_t k = 0; k < result.packets.size(); ++k) {
            const uint8_t expected = k >= c.dataCount       ? c.parityFlags
                                     : k + 1 == c.dataCount ? c.lastDataFlags
                                                            : c.dataFlags;
            EXPECT_EQ(result.packets[k].header.flags.rawValue, expected) << "packet " << k;
            EXPECT_EQ(fragmentHeaderOf(result.packets[k]).frameFlags, c.frameFlags);
        }
    }
}

TEST(MediaFragmenterTest, HalfParityStripesOfA3000ByteFrame) {
    const MediaFragmenter fragmenter(1200);
    const Bytes frame = patternFrame(3000);
    const Fragmented result = fragment(fragmenter, frame, false, false, 0.5);
    ASSERT_EQ(result.packets.size(), 5u);
    EXPECT_EQ(result.packets[0].payload().size(), 12u + 1154);
    EXPECT_EQ(result.packets[2].payload().size(), 12u + 692);
    // Stripe 0 covers fragments 0 and 2 and is as long as the longer one.
    const ByteView stripe0 = result.packets[3].payload();
    EXPECT_EQ(stripe0.size(), 14u + 1154);
    EXPECT_EQ(readBigEndianUInt16(stripe0, 12), 1154 ^ 692);
    // Stripe 1 covers fragment 1 alone: its parity is the fragment itself.
    const ByteView stripe1 = result.packets[4].payload();
    EXPECT_EQ(readBigEndianUInt16(stripe1, 12), 1154);
    EXPECT_TRUE(std::ranges::equal(stripe1.subspan(14), ByteView(frame).subspan(1154, 1154)));
}

TEST(MediaFragmenterTest, FullParityOver300FragmentsPairsOnly45Stripes) {
    const MediaFragmenter fragmenter(1200);
    const Bytes frame = patternFrame(300 * 1154);
    const Fragmented result = fragment(fragmenter, frame, false, false, 1.0);
    ASSERT_EQ(result.packets.size(), 555u);
    // Two equal lengths XOR to 0: stripes 0-44 cover two fragments, 45-254 one.
    EXPECT_EQ(readBigEndianUInt16(result.packets[300 + 44].payload(), 12), 0);
    EXPECT_EQ(readBigEndianUInt16(result.packets[300 + 45].payload(), 12), 1154);
}

TEST(MediaFragmenterTest, RefusedFramesConsumeNoSequence) {
    const MediaFragmenter fragmenter(0);  // 32-byte shards keep the limit cheap
    int calls = 0;
    auto count = [&] { return static_cast<uint32_t>(++calls); };
    const Bytes tooLarge = patternFrame(8192 * 32 + 1);
    const MediaFragmenter::FrameOptions options{
        .frameID = 1, .isKeyframe = true, .hasParameterSets = true, .fecRatio = 1.0, .epoch = 1};
    const auto refused = fragmenter.fragmentVideoFrame(tooLarge, options, count);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), FragmentationError::tooManyFragments);
    const auto empty = fragmenter.fragmentVideoFrame({}, options, count);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), FragmentationError::emptyFrame);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace media_fragmenter_test
}  // namespace orvane
