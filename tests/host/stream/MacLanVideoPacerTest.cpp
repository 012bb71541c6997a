#include "host/stream/MacLanVideoPacer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// What the pacer put on the wire, with the virtual time of each datagram.
struct Wire {
    struct Sent {
        uint64_t atNs;
        uint8_t tag;  // the datagram's first byte
        size_t size;
    };
    std::mutex mutex;
    std::vector<Sent> sent;
    std::vector<uint8_t> tags() {
        std::lock_guard guard(mutex);
        std::vector<uint8_t> result;
        for (const auto& s : sent) result.push_back(s.tag);
        return result;
    }
};

class PacerTest : public ::testing::Test {
  protected:
    // A batch of `count` datagrams of `size` bytes whose first byte is tag, tag+1, ...
    static DatagramBatch batch(int count, uint8_t tag, size_t size = 1200) {
        auto storage = std::make_shared<std::vector<Bytes>>();
        for (int i = 0; i < count; ++i) storage->push_back(Bytes(size, static_cast<uint8_t>(tag + i)));
        DatagramBatch result;
        for (const Bytes& datagram : *storage) result.datagrams.push_back(datagram);
        result.owners.push_back(storage);
        return result;
    }

    MacLanVideoPacer::RawSend rawSend() {
        return [this](ByteView datagram) {
            std::lock_guard guard(wire.mutex);
            wire.sent.push_back({runtime.clock().monotonicNs(), datagram[0], datagram.size()});
            return true;
        };
    }

    MacLanVideoPacer::FrameItem frame(bool keyframe, int datagrams, uint8_t tag, double estimateMs = 2) {
        return {.prepareForWire = [datagrams, tag] { return batch(datagrams, tag); },
                .estimatedWireBytes = datagrams * 1228,
                .isKeyframe = keyframe,
                .fps = 60,
                .framePeriodMs = 1000.0 / 60,
                .estimatedDurationMs = estimateMs,
                .rawSend = rawSend()};
    }

    VirtualRuntime runtime;
    Wire wire;
};

TEST_F(PacerTest, AKeyframeClearsQueuedPFramesAndAQueuedKeyframeIsNeverDropped) {
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    int recoveries = 0;
    pacer.setOnRequestRecoveryIDR([&] { ++recoveries; });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pacer.admitFrame(frame(false, 2, 0)).admitted);
    EXPECT_TRUE(pacer.admitFrame(frame(true, 4, 0, 5)).admitted);
    EXPECT_EQ(pacer.debugState().queuedFrames, 1u);
    EXPECT_DOUBLE_EQ(pacer.debugState().queuedDurationMs, 5);

    // Keyframe + 11 P-frames fill the LAN queue (12); the next P-frame pushes
    // out the oldest P-frame, not the keyframe, and is then refused itself.
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(pacer.admitFrame(frame(false, 2, 0, 1)).admitted);
    const auto refused = pacer.admitFrame(frame(false, 2, 0, 1));
    EXPECT_EQ(refused, (MacLanVideoPacer::Admission{.admitted = false, .recoveryKeyframeRequested = true}));
    const auto state = pacer.debugState();
    EXPECT_EQ(state.queuedFrames, 11u);
    EXPECT_EQ(state.totalDroppedFrames, 2u);
    EXPECT_TRUE(state.dropDependentPFramesUntilIDR);
    EXPECT_EQ(recoveries, 1);
    pacer.stop();
}

TEST_F(PacerTest, AfterADropPFramesWaitForAKeyframeAndRecoveryRequestsAreSpaced) {
    struct Case {
        VideoPacerParams params;
        std::chrono::milliseconds spacing;
    };
    for (const Case& c : {Case{VideoPacerParams::lan(), 450ms}, Case{VideoPacerParams::wan(), 1500ms}}) {
        SCOPED_TRACE(c.params.threadName);
        MacLanVideoPacer pacer(runtime, c.params);
        int recoveries = 0;
        pacer.setOnRequestRecoveryIDR([&] { ++recoveries; });
        // Two queued frames whose backlog exceeds the limit force a drop.
        const auto overBacklog = [&] {
            pacer.admitFrame(frame(true, 2, 0, 1));
            pacer.admitFrame(frame(false, 2, 0, 1));
            return pacer.admitFrame(frame(false, 2, 0, 500));
        };
        EXPECT_TRUE(overBacklog().recoveryKeyframeRequested);
        EXPECT_FALSE(pacer.admitFrame(frame(false, 2, 0, 1)).admitted);
        runtime.advance(c.spacing - 1ms);
        EXPECT_FALSE(overBacklog().recoveryKeyframeRequested);
        runtime.advance(1ms);
        EXPECT_TRUE(overBacklog().recoveryKeyframeRequested);
        EXPECT_EQ(recoveries, 2);
        pacer.stop();
    }
}

TEST_F(PacerTest, NoRecoveryKeyframeIsRequestedWhileAKeyframeIsPaced) {
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    // A slow rate keeps the keyframe's pairs going for a while.
    pacer.setRateLimitBps(2'000'000);
    pacer.admitFrame(frame(true, 40, 0));
    runtime.runUntilIdle();
    ASSERT_TRUE(pacer.debugState().isPacingKeyframe);
    // 17 queued P-frames exceed the 16 allowed while a keyframe is paced.
    bool requested = false;
    for (int i = 0; i < 18; ++i)
        requested = requested || pacer.admitFrame(frame(false, 2, 0, 1)).recoveryKeyframeRequested;
    EXPECT_FALSE(requested);
    EXPECT_TRUE(pacer.dropsPFramesUntilKeyframe());
    pacer.stop();
}

TEST_F(PacerTest, RetransmissionsGoBeforeTheNextPairAndTheThirtyThirdBatchIsDiscarded) {
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    pacer.setRateLimitBps(10'000'000);  // about 1 ms per pair
    pacer.admitFrame(frame(false, 6, 10));
    runtime.runUntilIdle();
    EXPECT_EQ(wire.tags(), (std::vector<uint8_t>{10, 11}));
    // The batch arrives while the second pair waits for its instant: it
    // goes out right after that pair, ahead of the third.
    pacer.enqueueNack(batch(1, 99), nullptr, rawSend());
    runtime.advance(20ms);
    EXPECT_EQ(wire.tags(), (std::vector<uint8_t>{10, 11, 12, 13, 99, 14, 15}));

    MacLanVideoPacer idle(runtime, VideoPacerParams::wan());
    for (int i = 0; i < 33; ++i) idle.enqueueNack(batch(1, 0), nullptr, rawSend());
    EXPECT_EQ(idle.debugState().queuedNacks, 32u);
    idle.stop();
    pacer.stop();
}

// Producers wake the pacer only when it waits with nothing to do: work that
// comes while it paces is taken at its next pair, and work that comes once it
// is idle again still leaves at once.
TEST_F(PacerTest, WorkComingWhileThePacerPacesWaitsItsTurnAndAnIdlePacerTakesWorkAtOnce) {
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    pacer.setRateLimitBps(10'000'000);  // about 1 ms per pair
    pacer.admitFrame(frame(false, 4, 10));
    runtime.runUntilIdle();
    pacer.admitFrame(frame(false, 2, 20));  // while the second pair waits for its instant
    runtime.advance(20ms);
    EXPECT_EQ(wire.tags(), (std::vector<uint8_t>{10, 11, 12, 13, 20, 21}));
    for (int round = 0; round < 2; ++round) {
        runtime.advance(1s);
        const uint64_t admittedAt = runtime.clock().monotonicNs();
        if (round == 0) {
            pacer.admitFrame(frame(false, 2, 30));
        } else {
            pacer.enqueueNack(batch(1, 40), nullptr, rawSend());
        }
        runtime.runUntilIdle();
        std::lock_guard guard(wire.mutex);
        ASSERT_EQ(wire.sent.size(), 8u + size_t(round));
        EXPECT_EQ(wire.sent.back().tag, round == 0 ? 31 : 40);
        EXPECT_EQ(wire.sent.back().atNs, admittedAt);
    }
    pacer.stop();
}

TEST_F(PacerTest, PairsLeaveOnTheirDueInstantsAndTheScheduleNeverTrailsByMoreThanTwoMilliseconds) {
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    std::vector<std::pair<uint64_t, uint64_t>> pairs;  // due, sent
    pacer.setPairObserver([&](uint64_t due, uint64_t sent, size_t) { pairs.emplace_back(due, sent); });
    pacer.admitFrame(frame(false, 10, 0));
    runtime.advance(50ms);
    // After a long idle the schedule restarts from now: the next frame's five
    // pairs are spread over its budget (0.45 × 16.7 ms = 7.5 ms capped at
    // 3.5 ms), not sent in one burst to catch up.
    runtime.advance(1s);
    pairs.clear();
    const uint64_t admittedAt = runtime.clock().monotonicNs();
    pacer.admitFrame(frame(false, 10, 0));
    runtime.advance(50ms);
    ASSERT_EQ(pairs.size(), 5u);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].first, pairs[i].second);
        EXPECT_LE(admittedAt - std::min(admittedAt, pairs[i].first), 2'000'000u);
        if (i > 0) {
            EXPECT_NEAR(double(pairs[i].second - pairs[i - 1].second), 3.5e6 / 5, 1e3);
        }
    }
    pacer.stop();
}

TEST_F(PacerTest, PairsDueWithinTheWaitsPrecisionLeaveInOneSlot) {
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    // 200 pairs share the 3.5 ms budget: 17.5 us apart, closer than the 30 us
    // a precise wait hands back early; the wire time is negligible.
    pacer.setRateLimitBps(10e9);
    std::vector<std::pair<uint64_t, uint64_t>> pairs;  // due, sent
    pacer.setPairObserver([&](uint64_t due, uint64_t sent, size_t) { pairs.emplace_back(due, sent); });
    pacer.admitFrame(frame(false, 400, 0));
    runtime.advance(50ms);
    ASSERT_EQ(pairs.size(), 200u);
    ASSERT_EQ(wire.sent.size(), 400u);
    std::set<uint64_t> slots;
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [due, sent] = pairs[i];
        slots.insert(sent);
        EXPECT_LE(sent, due);
        EXPECT_LE(due - sent, 30'000u);
        EXPECT_EQ(wire.sent[2 * i].atNs, sent);
        EXPECT_EQ(wire.sent[2 * i].tag, static_cast<uint8_t>(2 * i));
    }
    EXPECT_EQ(slots.size(), 100u);
    pacer.stop();
}

TEST_F(PacerTest, StopJoinsTheThreadAndLaterWorkIsIgnored) {
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    pacer.setRateLimitBps(2'000'000);
    pacer.admitFrame(frame(true, 40, 0));
    runtime.runUntilIdle();  // the thread now waits for its next pair
    pacer.stop();
    const size_t sent = wire.tags().size();
    EXPECT_FALSE(pacer.admitFrame(frame(true, 2, 0)).admitted);
    pacer.enqueueNack(batch(1, 0), nullptr, rawSend());
    runtime.advance(1s);
    EXPECT_EQ(wire.tags().size(), sent);
    EXPECT_TRUE(pacer.debugState().stopped);
    EXPECT_EQ(pacer.debugState().queuedNacks, 0u);
}

TEST_F(PacerTest, TheSendRateIsSampledOverAtLeastAQuarterSecond) {
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    EXPECT_EQ(pacer.sampleSendRateKbps(), -1);
    pacer.admitFrame(frame(false, 2, 0));  // 2 × (1200 + 28) bytes
    runtime.advance(200ms);
    EXPECT_EQ(pacer.sampleSendRateKbps(), -1);  // too soon; the interval restarts
    runtime.advance(250ms);
    EXPECT_EQ(pacer.sampleSendRateKbps(), 0);
    pacer.admitFrame(frame(false, 2, 0));
    runtime.advance(500ms);
    EXPECT_DOUBLE_EQ(pacer.sampleSendRateKbps(), 2 * 1228 * 8 / (0.5 * 1000));
    pacer.stop();
}

}  // namespace
}  // namespace orvane
