// The byte budget of MediaReassembler: what a sender can make the table hold,
// counted by the reassembler's own accounting after every fragment.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/common/ByteOrder.h"
#include "core/transport/MediaReassembler.h"
#include "support/MediaTestFrames.h"

namespace orvane {
namespace {

using namespace testing_media;

// A hostile data fragment: the largest payload a datagram can carry, for a
// frame that declares the most fragments the receiver accepts.
struct LargeFragment {
    PacketHeader header;
    Bytes payload;
};

LargeFragment largeFragment(uint32_t frameID, uint16_t index, bool isKeyframe = false) {
    const VideoFragmentHeader fragmentHeader{.frameID = frameID,
                                             .fragIndex = index,
                                             .dataFragCount = uint16_t(MediaFragmenter::maxDataFragments),
                                             .fecFragCount = 0,
                                             .codecRaw = rawValue(VideoCodecType::hevcMain),
                                             .frameFlags = uint8_t(isKeyframe ? VideoFragmentHeader::keyframeFlag : 0),
                                             .colorSpace = 0};
    Bytes payload = fragmentHeader.serialize();
    payload.resize(65535, static_cast<uint8_t>(index));
    const PacketFlags flags{isKeyframe ? PacketFlags::keyframe : uint8_t{0}};
    return {PacketHeader::make(PacketChannel::video, flags, 1, 65535, index, frameID * 1000), std::move(payload)};
}

constexpr size_t largeBody = 65535 - VideoFragmentHeader::byteSize;

class MediaReassemblerBudgetTest : public ::testing::Test {
  protected:
    // Feeds one fragment and records the most the table held afterwards.
    void feed(MediaReassembler& reassembler, const LargeFragment& fragment) {
        released += reassembler.ingestBatch(fragment.header, fragment.payload).size();
        peakBytes = std::max(peakBytes, reassembler.debugState().heldBytes);
    }

    VirtualRuntime runtime;
    size_t released = 0;
    size_t peakBytes = 0;
};

// The 537 MB case: one frame of 8192 fragments of 65,523 bytes each. The
// default budget stores 1024 of them (67,095,552 bytes) and drops the rest.
TEST_F(MediaReassemblerBudgetTest, OneIncompleteFrameStopsAtTheDefaultBudget) {
    const size_t budget = MediaReassemblerParams{}.byteBudget;
    EXPECT_EQ(budget, 64u * 1024 * 1024);
    MediaReassembler reassembler(runtime.clock(), 16);
    LargeFragment fragment = largeFragment(1, 0);
    for (uint16_t index = 0; index < 1100; ++index) {
        storeBigEndian(fragment.payload.data() + 4, index);  // fragIndex
        feed(reassembler, fragment);
    }
    EXPECT_LE(peakBytes, budget);
    const auto state = reassembler.debugState();
    EXPECT_EQ(state.heldBytes, 1024 * largeBody);
    EXPECT_EQ(state.budgetRefusedFragments, 1100u - 1024);
    EXPECT_EQ(state.frameIDs, (std::vector<uint32_t>{1}));
}

// Incomplete frames 100 ms apart past the budget: the oldest go first, as the
// frame-count limit would take them (the keyframe is no longer protected once
// its fragments stopped 180 ms ago), counted as given up and keyframes
// reported; the frame being filled is never the one evicted.
TEST_F(MediaReassemblerBudgetTest, FramesPastTheBudgetAreGivenUpOldestFirst) {
    const size_t budget = 40 * largeBody;
    MediaReassembler reassembler(runtime.clock(), 16, {.byteBudget = budget});
    std::vector<uint32_t> droppedKeyframes;
    reassembler.setOnKeyframeDropped([&](uint32_t id) { droppedKeyframes.push_back(id); });
    for (uint32_t frameID = 1; frameID <= 6; ++frameID) {
        advanceMs(runtime, 100);
        for (uint16_t index = 0; index < 15; ++index) feed(reassembler, largeFragment(frameID, index, frameID == 1));
    }
    EXPECT_LE(peakBytes, budget);
    EXPECT_EQ(released, 0u);
    const auto state = reassembler.debugState();
    EXPECT_EQ(state.frameIDs, (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(state.heldBytes, 30 * largeBody);
    EXPECT_EQ(state.budgetEvictedFrames, 4u);
    EXPECT_EQ(state.budgetRefusedFragments, 0u);
    EXPECT_EQ(droppedKeyframes, (std::vector<uint32_t>{1}));
    EXPECT_EQ(reassembler.drainWindowStats().unhealedDroppedFrames, 4);
}

// A fragment rebuilt from parity can take a frame past the budget on its own:
// with nothing else to evict, the frame itself is given up.
TEST_F(MediaReassemblerBudgetTest, AFrameThatOutgrowsTheBudgetByARebuildIsGivenUp) {
    // Four 1154-byte data fragments in two stripes (0 and 2, 1 and 3).
    const auto packets = fragmentFrame({.frameID = 1, .bytes = 4 * 1154, .fecRatio = 0.5});
    ASSERT_EQ(packets.size(), 6u);
    MediaReassembler reassembler(runtime.clock(), 16, {.byteBudget = 2 * 1154 + 100});
    feed(reassembler, {packets[0].header, Bytes(packets[0].payload().begin(), packets[0].payload().end())});
    feed(reassembler, {packets[4].header, Bytes(packets[4].payload().begin(), packets[4].payload().end())});
    const auto state = reassembler.debugState();
    EXPECT_TRUE(state.frameIDs.empty()) << "the rebuilt fragment 2 took the frame to 3462 bytes";
    EXPECT_EQ(state.heldBytes, 0u);
    EXPECT_EQ(state.budgetEvictedFrames, 1u);
    EXPECT_EQ(reassembler.drainWindowStats().unhealedDroppedFrames, 1);
}

}  // namespace
}  // namespace orvane
