#include "core/transport/MediaReassembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/MediaTestFrames.h"

namespace orvane {
namespace {

using namespace testing_media;

class MediaReassemblerTest : public ::testing::Test {
  protected:
    void advance(double ms) { advanceMs(runtime, ms); }

    VirtualRuntime runtime;
    MediaReassembler reassembler{runtime.clock(), 8};
};

TEST_F(MediaReassemblerTest, UnacceptableFragmentsLeaveNoEntry) {
    const FragmentedPacket good = fragmentFrame({.frameID = 1, .bytes = 3000, .fecRatio = 0.5})[0];
    struct Case {
        const char* what;
        size_t at;  // payload offset patched
        uint8_t value;
    } const cases[] = {
        {"codec 0", 9, 0},           {"codec 5", 9, 5},
        {"0 data fragments", 7, 0},  {"8193 data fragments", 6, 0x20},  // 0x2001
        {"parity above data", 8, 4},
    };
    for (const auto& c : cases) {
        Bytes payload(good.payload().begin(), good.payload().end());
        payload[c.at] = c.value;
        if (c.at == 6) payload[7] = 0x01;
        EXPECT_TRUE(reassembler.ingestBatch(good.header, payload).empty()) << c.what;
        EXPECT_FALSE(reassembler.hasIncompleteFrames()) << c.what;
    }
    const Bytes headerOnly(good.payload().begin(), good.payload().begin() + 12);
    reassembler.ingest(good.header, headerOnly);
    PacketHeader audio = good.header;
    audio.channel = PacketChannel::audio;
    reassembler.ingest(audio, good.payload());
    EXPECT_FALSE(reassembler.hasIncompleteFrames());

    // The limit itself is accepted, as the fragmenter sends it.
    Bytes atLimit(good.payload().begin(), good.payload().end());
    atLimit[6] = 0x20;
    atLimit[7] = 0x00;
    reassembler.ingest(good.header, atLimit);
    EXPECT_TRUE(reassembler.hasIncompleteFrames());
}

TEST_F(MediaReassemblerTest, InOrderFrameIsReleasedByItsLastFragment) {
    const Bytes data = patternFrame(3000, 9);
    const auto packets = fragmentFrame({.frameID = 1, .bytes = 3000, .timestampUs = 4242}, data);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_FALSE(reassembler.ingest(packets[0].header, packets[0].payload()));
    EXPECT_FALSE(reassembler.ingest(packets[1].header, packets[1].payload()));
    const auto frame = reassembler.ingest(packets[2].header, packets[2].payload());
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (ReassembledVideoFrame{.frameID = 1,
                                             .timestampUs = 4242,
                                             .codec = VideoCodecType::hevcMain,
                                             .isKeyframe = false,
                                             .hasParameterSets = false,
                                             .colorSpace = 2,
                                             .data = data,
                                             .recoveredViaFEC = false}));
    EXPECT_EQ(reassembler.drainWindowStats().completedFrames, 1);
    // Late copies of a released frame are dropped.
    EXPECT_FALSE(reassembler.ingest(packets[2].header, packets[2].payload()));
    EXPECT_FALSE(reassembler.hasIncompleteFrames());
}

TEST_F(MediaReassemblerTest, ParityRebuildsTheOneMissingFragmentOfAStripe) {
    // n = 3, L = 2: stripe 0 covers fragments 0 and 2 (1154 and 692 bytes).
    const Bytes data = patternFrame(3000, 5);
    const auto packets = fragmentFrame({.frameID = 1, .bytes = 3000, .fecRatio = 0.5}, data);
    ASSERT_EQ(packets.size(), 5u);
    feed(reassembler, packets[0]);
    feed(reassembler, packets[1]);
    const auto released = feed(reassembler, packets[3]);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].data, data);
    EXPECT_TRUE(released[0].recoveredViaFEC);
    const auto stats = reassembler.drainWindowStats();
    EXPECT_EQ(stats.fecRecoveredShards, 1);
    EXPECT_EQ(stats.fecRecoveredFrames, 1);
    EXPECT_EQ(stats.fecRecoveryRate(), 1.0);
}

TEST_F(MediaReassemblerTest, ParityWaitsWhileTwoFragmentsOfItsStripeAreMissing) {
    // A keyframe without a ratio carries one stripe over all three fragments.
    const Bytes data = patternFrame(3000, 6);
    const auto packets = fragmentFrame({.frameID = 1, .bytes = 3000, .isKeyframe = true}, data);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_TRUE(feed(reassembler, packets[0]).empty());
    EXPECT_TRUE(feed(reassembler, packets[3]).empty());
    const auto released = feed(reassembler, packets[2]);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].data, data);
    EXPECT_TRUE(released[0].isKeyframe);
    EXPECT_TRUE(released[0].hasParameterSets);
}

TEST_F(MediaReassemblerTest, DuplicatesAndMismatchedFragmentsAreDropped) {
    const auto packets = fragmentFrame({.frameID = 1, .bytes = 3000});
    feed(reassembler, packets[0]);
    feed(reassembler, packets[0]);
    // Same frame ID, another timestamp: not this frame's fragment.
    PacketHeader other = packets[1].header;
    other.timestampUs += 1;
    feed(reassembler, FragmentedPacket{other, packets[1].datagram});
    feed(reassembler, packets[1]);
    const auto released = feed(reassembler, packets[2]);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].data, patternFrame(3000, 1));
}

TEST_F(MediaReassemblerTest, ANewEpochStartsTheFrameAfresh) {
    const auto oldEpoch = fragmentFrame({.frameID = 1, .bytes = 3000, .epoch = 1});
    const auto newEpoch = fragmentFrame({.frameID = 1, .bytes = 3000, .epoch = 2});
    feed(reassembler, oldEpoch[0]);
    feed(reassembler, oldEpoch[1]);
    feed(reassembler, newEpoch[2]);
    EXPECT_TRUE(feed(reassembler, oldEpoch[0]).empty());  // back again: the epoch-1 entry restarts
    feed(reassembler, newEpoch[0]);
    feed(reassembler, newEpoch[1]);
    EXPECT_EQ(feed(reassembler, newEpoch[2]).size(), 1u);
    EXPECT_EQ(reassembler.drainWindowStats().unhealedDroppedFrames, 0);  // discarded without counting
}

TEST_F(MediaReassemblerTest, SmallForwardJumpsLeavePendingMissingFrames) {
    for (uint32_t id : {7u, 10u}) feed(reassembler, fragmentFrame({.frameID = id})[0]);
    EXPECT_EQ(reassembler.debugState().pendingMissingFrames, (std::vector<uint32_t>{8, 9}));
    feed(reassembler, fragmentFrame({.frameID = 50})[0]);  // a jump of 40: an outage, not a loss
    EXPECT_EQ(reassembler.debugState().pendingMissingFrames, (std::vector<uint32_t>{8, 9}));
    feed(reassembler, fragmentFrame({.frameID = 9})[0]);
    EXPECT_EQ(reassembler.debugState().pendingMissingFrames, (std::vector<uint32_t>{8}));
    EXPECT_EQ(reassembler.debugState().highestObservedFrameID, 50u);
}

TEST_F(MediaReassemblerTest, LocalHoldReleasesTheNewerFrameOnceThePFrameIsOld) {
    const auto frame4 = fragmentFrame({.frameID = 4});
    const auto frame5 = fragmentFrame({.frameID = 5});
    feed(reassembler, frame4[0]);
    advance(10);
    for (const auto& packet : frame5) EXPECT_TRUE(feed(reassembler, packet).empty());
    EXPECT_TRUE(reassembler.flushAgedHeldFrames().empty());
    advance(6);
    const auto released = reassembler.flushAgedHeldFrames();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].frameID, 5u);
    EXPECT_FALSE(reassembler.hasIncompleteFrames());
    const auto stats = reassembler.drainWindowStats();
    EXPECT_EQ(stats.unhealedDroppedFrames, 1);
    EXPECT_EQ(stats.unhealedMissingShards, 2);
    EXPECT_DOUBLE_EQ(stats.maxNetworkStallMs, 16);
    EXPECT_DOUBLE_EQ(stats.effectiveFrameDropRate(), 0.5);
}

TEST_F(MediaReassemblerTest, SkippedFramesCountAsLostOnceANewerFrameIsOut) {
    const auto frame1 = fragmentFrame({.frameID = 1});
    for (const auto& packet : frame1) feed(reassembler, packet);
    advance(5);
    for (const auto& packet : fragmentFrame({.frameID = 4})) feed(reassembler, packet);
    const auto stats = reassembler.drainWindowStats();
    EXPECT_EQ(stats.completedFrames, 2);
    EXPECT_EQ(stats.missingWholeFrames, 2);
    EXPECT_EQ(stats.unhealedDroppedFrames, 2);
}

// Seen from 0x80000007, the newest ID so far, frame 8 comes first and frame 2
// last, although 8 follows 2: the walk's order is no serial order. Frame 2
// still leaves the table with everything before it, and goes out once.
TEST_F(MediaReassemblerTest, AReleasedFrameLeavesTheTableWhenIDsLieFarApart) {
    feed(reassembler, fragmentFrame({.frameID = 8, .isKeyframe = true})[0]);
    feed(reassembler, fragmentFrame({.frameID = 1, .isKeyframe = true})[0]);
    for (const auto& packet : fragmentFrame({.frameID = 2})) EXPECT_TRUE(feed(reassembler, packet).empty());
    feed(reassembler, fragmentFrame({.frameID = 0x80000007})[0]);
    ASSERT_EQ(reassembler.debugState().highestObservedFrameID, 0x80000007u);
    advance(1000);
    const auto released = reassembler.flushAgedHeldFrames();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].data, patternFrame(3000, 2));
    EXPECT_TRUE(reassembler.flushAgedHeldFrames().empty()) << "frame 2 went out again";
    EXPECT_FALSE(reassembler.hasIncompleteFrames());
}

TEST_F(MediaReassemblerTest, WindowStatsExpirePendingFramesAfter150Ms) {
    feed(reassembler, fragmentFrame({.frameID = 1})[0]);
    feed(reassembler, fragmentFrame({.frameID = 3})[0]);
    advance(149);
    EXPECT_EQ(reassembler.drainWindowStats().missingWholeFrames, 0);
    advance(1);
    const auto stats = reassembler.drainWindowStats();
    EXPECT_EQ(stats.missingWholeFrames, 1);
    EXPECT_DOUBLE_EQ(stats.maxNetworkStallMs, 150);
}

TEST_F(MediaReassemblerTest, ARestartedSenderIsTakenUpByItsKeyframe) {
    for (const auto& packet : fragmentFrame({.frameID = 1000})) feed(reassembler, packet);
    ASSERT_EQ(reassembler.debugState().lastCompletedFrameID, 1000u);
    feed(reassembler, fragmentFrame({.frameID = 3, .isKeyframe = false})[0]);
    EXPECT_FALSE(reassembler.hasIncompleteFrames());
    feed(reassembler, fragmentFrame({.frameID = 3, .isKeyframe = true})[0]);
    EXPECT_EQ(reassembler.debugState().frameIDs, (std::vector<uint32_t>{3}));
    EXPECT_EQ(reassembler.debugState().lastCompletedFrameID, std::nullopt);
}

TEST_F(MediaReassemblerTest, CapacityEvictionSparesAYoungKeyframe) {
    MediaReassembler single(runtime.clock(), 0);  // below 1 counts as 1
    feed(single, fragmentFrame({.frameID = 1})[0]);
    feed(single, fragmentFrame({.frameID = 2})[0]);
    EXPECT_EQ(single.debugState().frameIDs, (std::vector<uint32_t>{2}));

    std::vector<uint32_t> droppedKeyframes;
    single.setOnKeyframeDropped([&](uint32_t id) { droppedKeyframes.push_back(id); });
    feed(single, fragmentFrame({.frameID = 3, .isKeyframe = true})[0]);
    feed(single, fragmentFrame({.frameID = 4})[0]);
    EXPECT_EQ(single.debugState().frameIDs, (std::vector<uint32_t>{3}));
    // Once its protection has run out, the keyframe goes too, and is reported.
    advance(240);
    feed(single, fragmentFrame({.frameID = 5})[0]);
    EXPECT_EQ(single.debugState().frameIDs, (std::vector<uint32_t>{5}));
    EXPECT_EQ(droppedKeyframes, (std::vector<uint32_t>{3}));
    EXPECT_EQ(single.drainWindowStats().unhealedDroppedFrames, 4);
}

TEST_F(MediaReassemblerTest, SecondDrainReportsOnlyTheOldestIncompleteAge) {
    feed(reassembler, fragmentFrame({.frameID = 1})[0]);
    advance(30);
    reassembler.drainWindowStats();
    advance(12);
    EXPECT_EQ(reassembler.drainWindowStats(), (MediaRecoveryWindowStats{.maxNetworkStallMs = 42}));
    const MediaRecoveryWindowStats empty;
    EXPECT_EQ(empty.effectiveFrameDropRate(), -1);
    EXPECT_EQ(empty.fecRecoveryRate(), -1);
}

TEST_F(MediaReassemblerTest, KeyframeCallbackMayCallBackIn) {
    MediaReassembler single(runtime.clock(), 1);
    bool sawSettledTable = false;
    single.setOnKeyframeDropped([&](uint32_t) {
        // Runs after the lock is released; the table has settled by then.
        sawSettledTable = !single.hasOlderIncompleteFrame();
        single.reset();
    });
    feed(single, fragmentFrame({.frameID = 1, .isKeyframe = true})[0]);
    advance(181);
    feed(single, fragmentFrame({.frameID = 2})[0]);
    EXPECT_TRUE(sawSettledTable);
    EXPECT_FALSE(single.hasIncompleteFrames());
}

TEST_F(MediaReassemblerTest, WideAreaBoundsFollowTheLinkHints) {
    struct Case {
        double rttMs;
        std::optional<int> fps;
        MediaReassembler::WANReorderBounds bounds;
    } const cases[] = {
        {32, std::nullopt, {59.2, 89, 4}},  // the defaults
        {5, 120, {29.5, 55, 6}},            // rtt held at 10
        {NAN, 20, {29.5, 55, 6}},           // ignored: NaN, under 30 fps
        {-1, 89, {29.5, 55, 4}},           {300, std::nullopt, {130, 420, 4}},
    };
    MediaReassembler wide(runtime.clock(), 8);
    for (const auto& c : cases) {
        wide.updateWANLinkHints(c.rttMs, c.fps);
        const auto bounds = wide.currentWANReorderBounds();
        EXPECT_NEAR(bounds.pFrameMs, c.bounds.pFrameMs, 1e-9) << c.rttMs;
        EXPECT_NEAR(bounds.keyframeMs, c.bounds.keyframeMs, 1e-9) << c.rttMs;
        EXPECT_EQ(bounds.maxAheadFrames, c.bounds.maxAheadFrames) << c.rttMs;
    }
}

TEST_F(MediaReassemblerTest, WideAreaHoldsAPFrameForItsBound) {
    reassembler.setWANMode(true);
    reassembler.updateWANLinkHints(10, std::nullopt);  // pFrameMs 29.5
    feed(reassembler, fragmentFrame({.frameID = 1})[0]);
    for (uint32_t id = 2; id <= 4; ++id) {
        for (const auto& packet : fragmentFrame({.frameID = id})) EXPECT_TRUE(feed(reassembler, packet).empty());
    }
    advance(29);
    EXPECT_TRUE(reassembler.flushAgedHeldFrames().empty());
    // Four frames ahead reach maxAheadFrames: the walk no longer waits.
    const auto frame5 = fragmentFrame({.frameID = 5});
    feed(reassembler, frame5[0]);
    feed(reassembler, frame5[1]);
    EXPECT_EQ(feed(reassembler, frame5[2]).size(), 4u);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Arbitrary (but well-sized) fragments in arbitrary order, with frame IDs
// that wrap and lie far apart, never break the table's bounds; under the
// sanitizers this also shows that no input reaches undefined behaviour.
TEST(MediaReassemblerRobustnessTest, ArbitraryFragmentsKeepTheTableBounded) {
    VirtualRuntime runtime;
    MediaReassembler reassembler(runtime.clock(), 4);
    std::mt19937 random(7);
    auto pick = [&](uint32_t below) { return uint32_t(random() % below); };
    const uint32_t idBases[] = {1, 0xFFFFFFF0u, 0x80000000u, 0x40000000u};
    for (int step = 0; step < 20000; ++step) {
        const uint16_t dataCount = uint16_t(1 + pick(12));
        const uint8_t parityCount = uint8_t(pick(dataCount + 1u));
        const VideoFragmentHeader fragmentHeader{.frameID = idBases[pick(4)] + pick(40),
                                                 .fragIndex = uint16_t(pick(dataCount + parityCount + 2u)),
                                                 .dataFragCount = dataCount,
                                                 .fecFragCount = parityCount,
                                                 .codecRaw = uint8_t(pick(6)),
                                                 .frameFlags = uint8_t(pick(4)),
                                                 .colorSpace = 0};
        Bytes payload = fragmentHeader.serialize();
        for (uint32_t n = 1 + pick(40); n > 0; --n) payload.push_back(uint8_t(random()));
        const auto header =
            PacketHeader::make(pick(2) ? PacketChannel::video : PacketChannel::fec, PacketFlags{uint8_t(random())},
                               uint8_t(1 + pick(2)), uint16_t(payload.size()), uint32_t(step), pick(3) * 1000);
        reassembler.ingestBatch(header, payload);
        switch (pick(8)) {
            case 0: reassembler.pendingNACKs(uint32_t(random()), double(pick(400)), pick(2) == 0); break;
            case 1: reassembler.flushAgedHeldFrames(); break;
            case 2: advanceMs(runtime, pick(300)); break;
            case 3: reassembler.setWANMode(pick(2) == 0); break;
            default: break;
        }
        ASSERT_LE(reassembler.debugState().frameIDs.size(), 4u);
        ASSERT_LE(reassembler.debugState().pendingMissingFrames.size(), 512u);
    }
    const auto stats = reassembler.drainWindowStats();
    EXPECT_GT(stats.completedFrames + stats.unhealedDroppedFrames, 0);
}

}  // namespace
}  // namespace orvane
