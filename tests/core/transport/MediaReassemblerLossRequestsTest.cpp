#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/transport/MediaReassembler.h"
#include "support/MediaTestFrames.h"

namespace orvane {
namespace {

using namespace testing_media;

// Every scenario starts at virtual time 0 ms (the reassembler's clock and
// the caller's microsecond clock agree) and moves in whole milliseconds.
class LossRequestTest : public ::testing::Test {
  protected:
    void feedIndices(const std::vector<FragmentedPacket>& packets, std::initializer_list<int> indices) {
        for (int index : indices) feed(reassembler, packets[size_t(index)]);
    }
    void advanceTo(double ms) {
        advanceMs(runtime, ms - nowMs);
        nowMs = ms;
    }
    // The request for `frameID` made at time `ms`, if any.
    std::optional<NACKRequest> requestAt(double ms, uint32_t frameID, double rttMs = 10,
                                         bool useHeaderClockDelta = false) {
        advanceTo(ms);
        for (auto& request : reassembler.pendingNACKs(nowUs(), rttMs, useHeaderClockDelta)) {
            if (request.frameID == frameID) return request;
        }
        return std::nullopt;
    }
    // The times at which `frameID` is asked for when the client polls every ms.
    std::vector<int> requestTimes(int untilMs, uint32_t frameID, double rttMs) {
        std::vector<int> times;
        for (int ms = int(nowMs); ms <= untilMs; ++ms) {
            if (requestAt(ms, frameID, rttMs)) times.push_back(ms);
        }
        return times;
    }
    uint32_t nowUs() const { return static_cast<uint32_t>(nowMs * 1000); }

    VirtualRuntime runtime;
    MediaReassembler reassembler{runtime.clock(), 16};
    double nowMs = 0;
};

std::vector<uint16_t> range(uint16_t from, uint16_t to) {
    std::vector<uint16_t> indices(size_t(to - from));
    std::iota(indices.begin(), indices.end(), from);
    return indices;
}

// A local keyframe (n <= 100) first waits M = 10 ms; each request after that
// waits Q = clamp(1.15 R, 15, 120) ms, and there are three at most. NaN is R = 10.
TEST_F(LossRequestTest, RequestSpacingFollowsTheRoundTrip) {
    struct Case {
        double rttMs;
        std::vector<int> times;
    } const cases[] = {
        {NAN, {10, 25, 40}}, {10, {10, 25, 40}}, {20, {10, 33, 56}}, {30, {8, 43, 78}},  // high: M = 8, Q = 34.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rttMs);
        reassembler.reset();
        advanceTo(nowMs + 1000);  // a fresh start for the frame below
        const double start = nowMs;
        const auto keyframe = fragmentFrame({.frameID = 1, .bytes = 3000, .isKeyframe = true});
        feedIndices(keyframe, {0, 2});
        std::vector<int> times = requestTimes(int(start) + 200, 1, c.rttMs);
        for (int& t : times) t -= int(start);
        EXPECT_EQ(times, c.times);
    }
}

TEST_F(LossRequestTest, ALargeFrameIsAskedFor256IndicesAtATime) {
    const auto frame1 = fragmentFrame({.frameID = 1, .bytes = 400 * 32, .budget = 0});
    const auto frame2 = fragmentFrame({.frameID = 2, .bytes = 3000});
    feedIndices(frame1, {399});
    feed(reassembler, frame2[0]);  // a newer entry: frame 1's holes are all losses
    EXPECT_FALSE(requestAt(1, 1, 30));
    const auto first = requestAt(2, 1, 30);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->missingFragIndices, range(0, 256));
    EXPECT_EQ(first->serialize().size(), 6u + 512);
    EXPECT_EQ(requestTimes(239, 1, 30), (std::vector<int>{37, 72}));  // Q = 34.5 ms; three at most
    // Past 240 ms (R > 25) both P-frames are given up.
    EXPECT_FALSE(requestAt(241, 1, 30));
    EXPECT_FALSE(reassembler.hasIncompleteFrames());
    EXPECT_EQ(reassembler.drainWindowStats().unhealedMissingShards, 399 + 2);
}

// On a fast local link (R = 10: M = 10, X = 18) a P-frame is asked for only
// while a resend can still beat its deadline: 18 - age > R + 2.
TEST_F(LossRequestTest, LocalPFrameIsAskedForOnlyWhileAResendCanArrive) {
    struct Case {
        double ageMs;
        bool newer;
        bool asked;
    } const cases[] = {
        {1, true, false},                                         // younger than 2 ms
        {2, true, true},   {5, true, true},    {6, true, false},  // 18 - 6 = 12: too late
        {7, true, false},  {5, false, false},                     // too young without a newer frame…
        {9, false, false}, {10, false, false},                    // …and too late once old enough
    };
    for (const auto& c : cases) {
        VirtualRuntime time;
        MediaReassembler local(time.clock(), 16);
        feed(local, fragmentFrame({.frameID = 1, .bytes = 3000})[0]);
        if (c.newer) feed(local, fragmentFrame({.frameID = 2, .bytes = 3000})[0]);
        advanceMs(time, c.ageMs);
        const auto requests = local.pendingNACKs(uint32_t(c.ageMs * 1000), 10, false);
        const bool asked = !requests.empty() && requests.front().frameID == 1;
        EXPECT_EQ(asked, c.asked) << c.ageMs << (c.newer ? " ms with a newer frame" : " ms alone");
        if (asked) {
            EXPECT_EQ(requests.front().missingFragIndices, (std::vector<uint16_t>{1, 2}));
        }
    }
}

TEST_F(LossRequestTest, WideAreaAsksForTheTailOnlyOnceTheFrameHasGoneQuiet) {
    reassembler.setWANMode(true);
    const auto frame = fragmentFrame({.frameID = 1, .bytes = 10 * 32, .budget = 0});
    ASSERT_EQ(frame.size(), 10u);
    feedIndices(frame, {0, 1, 2});
    advanceTo(10);
    feedIndices(frame, {4, 5, 6, 7});
    const auto first = requestAt(20, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->missingFragIndices, (std::vector<uint16_t>{3}));
    const auto second = requestAt(45, 1);  // quiet for G = 35 ms
    ASSERT_TRUE(second);
    EXPECT_EQ(second->missingFragIndices, (std::vector<uint16_t>{3, 8, 9}));
}

TEST_F(LossRequestTest, WideAreaKeyframeWaits16MsUnlessItsCaptureTimeExcusesIt) {
    reassembler.setWANMode(true);
    feed(reassembler, fragmentFrame({.frameID = 1, .isKeyframe = true, .timestampUs = 0})[0]);
    feed(reassembler, fragmentFrame({.frameID = 2, .timestampUs = 0})[0]);
    EXPECT_FALSE(requestAt(15, 1));
    EXPECT_TRUE(requestAt(16, 1));

    MediaReassembler excusedOne(runtime.clock(), 16);
    excusedOne.setWANMode(true);
    // Captured 10 ms before it arrived: no longer young on the sender's clock.
    const uint32_t arrivalUs = nowUs();
    // Wide-area, the excuse ends the wait but not the caution about the tail:
    // only the hole behind fragment 2 is asked for.
    feed(excusedOne, fragmentFrame({.frameID = 1, .isKeyframe = true, .timestampUs = arrivalUs - 10000})[2]);
    EXPECT_TRUE(excusedOne.pendingNACKs(arrivalUs, 10, false).empty());
    const auto requests = excusedOne.pendingNACKs(arrivalUs, 10, true);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].missingFragIndices, (std::vector<uint16_t>{0, 1}));
}

TEST_F(LossRequestTest, ExcusedLocalPFrameIsAskedForAtOnceAndEachHoleOnlyOnce) {
    struct Case {
        uint32_t sinceCaptureUs;
        bool excused;
    } const cases[] = {{9999, false}, {10000, true}, {150000, true}, {150001, false}};
    for (const auto& c : cases) {
        VirtualRuntime time;
        MediaReassembler local(time.clock(), 16);
        feed(local, fragmentFrame({.frameID = 1, .bytes = 3000, .timestampUs = 1000})[0]);
        const auto requests = local.pendingNACKs(1000 + c.sinceCaptureUs, 10, true);
        ASSERT_EQ(requests.size(), c.excused ? 1u : 0u) << c.sinceCaptureUs;
        if (!c.excused) continue;
        EXPECT_EQ(requests[0].missingFragIndices, (std::vector<uint16_t>{1, 2}));
        advanceMs(time, 20);
        EXPECT_TRUE(local.pendingNACKs(1000 + c.sinceCaptureUs + 20000, 10, true).empty());
    }
}

TEST_F(LossRequestTest, LargeLocalKeyframeWaits24MsThenAsksBehindItsHighestFragment) {
    const auto keyframe = fragmentFrame({.frameID = 1, .bytes = 2000 * 32, .isKeyframe = true, .budget = 0});
    for (int i = 0; i < 30; ++i) {
        if (i < 10 || i >= 20) feed(reassembler, keyframe[size_t(i)]);
    }
    // Fragments keep coming, one a millisecond.
    for (int ms = 1; ms <= 24; ++ms) {
        EXPECT_FALSE(requestAt(ms - 1, 1));
        advanceTo(ms);
        feed(reassembler, keyframe[size_t(29 + ms)]);
    }
    const auto first = requestAt(24, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->missingFragIndices, range(10, 20));
    // Quiet for G = 12 ms (and Q = 15 ms past): the whole frame, 256 at most.
    const auto second = requestAt(39, 1);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->missingFragIndices.size(), 256u);
    EXPECT_EQ(second->missingFragIndices.front(), 10);
    EXPECT_EQ(second->missingFragIndices.back(), 299);
}

TEST_F(LossRequestTest, FramesExpireAfterTheirLimits) {
    struct Case {
        const char* what;
        bool wan;
        bool isKeyframe;
        double rttMs;
        double limitMs;
    } const cases[] = {
        {"local P-frame", false, false, 10, 150},    {"local P-frame, high", false, false, 30, 240},
        {"wide-area P-frame", true, false, 10, 150}, {"wide-area P-frame, high", true, false, 30, 240},
        {"quiet keyframe", false, true, 10, 250},    {"quiet keyframe, high", false, true, 30, 650},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualRuntime time;
        MediaReassembler one(time.clock(), 16);
        one.setWANMode(c.wan);
        std::vector<uint32_t> dropped;
        one.setOnKeyframeDropped([&](uint32_t id) { dropped.push_back(id); });
        feed(one, fragmentFrame({.frameID = 7, .isKeyframe = c.isKeyframe})[0]);
        advanceMs(time, c.limitMs);
        one.pendingNACKs(0, c.rttMs, false);
        EXPECT_TRUE(one.hasIncompleteFrames());
        advanceMs(time, 1);
        one.pendingNACKs(0, c.rttMs, false);
        EXPECT_FALSE(one.hasIncompleteFrames());
        EXPECT_EQ(one.drainWindowStats().unhealedDroppedFrames, 1);
        EXPECT_EQ(dropped, c.isKeyframe ? std::vector<uint32_t>{7} : std::vector<uint32_t>{});
    }
}

TEST_F(LossRequestTest, AResentFragmentCountsAsHealedByRequest) {
    const auto frame = fragmentFrame({.frameID = 1, .bytes = 3000});
    feedIndices(frame, {0, 2});
    EXPECT_FALSE(requestAt(0, 1, 10, true));                       // captured just now: young
    const auto asked = reassembler.pendingNACKs(10000, 10, true);  // captured 10 ms ago: excused
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].missingFragIndices, (std::vector<uint16_t>{1}));
    advanceTo(3);
    EXPECT_EQ(feed(reassembler, frame[1]).size(), 1u);
    const auto stats = reassembler.drainWindowStats();
    EXPECT_EQ(stats.nackRecoveredShards, 1);
    EXPECT_DOUBLE_EQ(stats.maxNetworkStallMs, 3);
    EXPECT_DOUBLE_EQ(stats.fecRecoveryRate(), 0);
}

}  // namespace
}  // namespace orvane
