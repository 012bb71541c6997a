#include "core/transport/RUDPSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "core/transport/RUDPFramer.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace rudp_session_test {
namespace {

using namespace std::chrono_literals;

struct Sent {
    Bytes payload;
    bool encrypted = false;
};

struct Delivered {
    Bytes message;
    bool wasEncrypted = false;
};

Bytes pattern(size_t size, uint8_t seed = 0) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// One session on virtual time whose every send, delivery and failure is
// recorded, in one event log where their relative order matters.
class RUDPSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session->onSendRUDPPayload = [this](ByteView payload, bool encrypted) {
            sent.push_back({Bytes(payload.begin(), payload.end()), encrypted});
            events.push_back(payload[0] == RUDPFramer::subTypeAck ? "ack" : "data");
        };
        session->onCompleteMessageWithProtection = [this](ByteView message, bool wasEncrypted) {
            delivered.push_back({Bytes(message.begin(), message.end()), wasEncrypted});
            events.push_back("deliver");
        };
        session->onDeliveryFailed = [this](uint32_t msgID, RUDPDeliveryFailure reason) {
            failures.emplace_back(msgID, reason);
        };
    }

    RUDPFramer::DataChunk chunkAt(size_t i) const {
        auto chunk = RUDPFramer::parseDataChunk(sent.at(i).payload);
        EXPECT_TRUE(chunk) << "send " << i << " is no data chunk";
        return chunk.value_or(RUDPFramer::DataChunk{});
    }

    RUDPFramer::Ack ackAt(size_t i) const {
        auto ack = RUDPFramer::parseAck(sent.at(i).payload);
        EXPECT_TRUE(ack) << "send " << i << " is no acknowledgement";
        return ack.value_or(RUDPFramer::Ack{});
    }

    void receiveChunk(uint32_t msgID, uint16_t idx, uint16_t count, const Bytes& bytes, bool sealed = true) {
        session->ingest(RUDPFramer::buildDataChunk(msgID, idx, count, bytes), sealed);
    }

    VirtualRuntime runtime;
    std::shared_ptr<RUDPSession> session = RUDPSession::create(runtime);
    std::vector<Sent> sent;
    std::vector<std::string> events;
    std::vector<Delivered> delivered;
    std::vector<std::pair<uint32_t, RUDPDeliveryFailure>> failures;
};

TEST_F(RUDPSessionTest, SplitsAMessageIntoChunksAndSendsUpToSixteenAtOnce) {
    EXPECT_EQ(session->enqueueMessage(pattern(2500), true), 1u);
    ASSERT_EQ(sent.size(), 3u);
    const size_t sizes[] = {1060, 1060, 380};
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
        auto chunk = chunkAt(i);
        EXPECT_EQ(chunk.msgID, 1u);
        EXPECT_EQ(chunk.chunkIdx, i);
        EXPECT_EQ(chunk.chunkCount, 3);
        EXPECT_EQ(chunk.chunk.size(), sizes[i]);
        EXPECT_TRUE(sent[i].encrypted);
        joined.insert(joined.end(), chunk.chunk.begin(), chunk.chunk.end());
    }
    EXPECT_EQ(joined, pattern(2500));

    sent.clear();
    EXPECT_EQ(session->enqueueMessage(pattern(20000), false), 2u);  // 19 chunks
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(chunkAt(15).chunkIdx, 15);
    EXPECT_FALSE(sent[0].encrypted);
    // Chunk 0 and, by the mask, 1..3 acknowledged: 12 in flight, so 16..18 go out.
    sent.clear();
    session->ingest(RUDPFramer::buildAck(2, 0, 0b111), false);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(chunkAt(0).chunkIdx, 16);
    EXPECT_EQ(chunkAt(2).chunkIdx, 18);
}

TEST_F(RUDPSessionTest, AnEmptyMessageIsOneHeaderOnlyChunkAndArrivesEmpty) {
    ASSERT_TRUE(session->enqueueMessage({}, true));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), RUDPFramer::dataHeaderSize);
    sent.clear();
    session->ingest(RUDPFramer::buildDataChunk(1, 0, 1, {}), true);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0].message.empty());
    EXPECT_EQ(ackAt(0), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 0xFFFF, .ackMask = 0}));
}

TEST_F(RUDPSessionTest, AcknowledgesEachChunkWithTheChunksHeldAfterIt) {
    const Bytes parts[] = {pattern(1060, 1), pattern(1060, 2), pattern(1060, 3), pattern(5, 4)};
    receiveChunk(1, 0, 4, parts[0]);
    receiveChunk(1, 2, 4, parts[2]);
    receiveChunk(1, 1, 4, parts[1]);
    receiveChunk(1, 1, 4, parts[1]);  // duplicate: acknowledged again, not stored again
    receiveChunk(1, 3, 4, parts[3]);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(ackAt(0), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 0, .ackMask = 0}));
    EXPECT_EQ(ackAt(1), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 2, .ackMask = 0}));
    EXPECT_EQ(ackAt(2), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 1, .ackMask = 0x1}));
    EXPECT_EQ(ackAt(3), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 1, .ackMask = 0x1}));
    EXPECT_EQ(ackAt(4), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 0xFFFF, .ackMask = 0}));
    EXPECT_EQ(events, (std::vector<std::string>{"ack", "ack", "ack", "ack", "ack", "deliver"}));
    Bytes whole;
    for (const auto& part : parts) whole.insert(whole.end(), part.begin(), part.end());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].message, whole);
    EXPECT_TRUE(delivered[0].wasEncrypted);
}

TEST_F(RUDPSessionTest, RemembersCompletedMessagesForThirtySecondsOr256Completions) {
    receiveChunk(1, 0, 1, pattern(3));
    runtime.advance(10s);
    sent.clear();
    receiveChunk(1, 0, 1, pattern(3));
    EXPECT_EQ(ackAt(0), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 0xFFFF, .ackMask = 0}));
    EXPECT_EQ(delivered.size(), 1u);
    runtime.advance(20s + 1ns);  // 30 s and a little after completion
    receiveChunk(1, 0, 1, pattern(3));
    EXPECT_EQ(delivered.size(), 2u) << "a 30-second-old ID counts as new";

    for (uint32_t id = 2; id <= 257; ++id) receiveChunk(id, 0, 1, pattern(1));
    EXPECT_EQ(delivered.size(), 258u);
    receiveChunk(257 - 255, 0, 1, pattern(1));  // ID 2 is still among the last 256
    EXPECT_EQ(delivered.size(), 258u);
    receiveChunk(1, 0, 1, pattern(3));  // ID 1 has 256 newer completions
    EXPECT_EQ(delivered.size(), 259u);
}

TEST_F(RUDPSessionTest, PlainAndSealedCopiesOfOneIDAreTwoMessages) {
    receiveChunk(1, 0, 1, pattern(3, 1), false);
    receiveChunk(1, 0, 1, pattern(3, 2), true);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_FALSE(delivered[0].wasEncrypted);
    EXPECT_TRUE(delivered[1].wasEncrypted);
    EXPECT_EQ(delivered[1].message, pattern(3, 2));
    EXPECT_FALSE(ackAt(0).chunkIdx != 0xFFFF || sent[0].encrypted);
    EXPECT_TRUE(sent[1].encrypted);
}

TEST_F(RUDPSessionTest, IgnoresMalformedChunksAndChangedChunkCounts) {
    session->ingest({}, true);
    session->ingest(Bytes{0x03, 0, 0, 0, 1, 0, 0, 0, 1, 0}, true);
    session->ingest(RUDPFramer::buildDataChunk(1, 2, 2, pattern(1)), true);
    receiveChunk(1, 0, 3, pattern(1));
    ASSERT_EQ(sent.size(), 1u);
    receiveChunk(1, 1, 4, pattern(1));  // count changed mid-message: no acknowledgement
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(RUDPSessionTest, DeliversInSendingOrderWhenALaterMessageCompletesFirst) {
    session->start();
    receiveChunk(2, 0, 1, pattern(2, 2));
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(ackAt(0).chunkIdx, 0xFFFF) << "held messages are acknowledged at once";
    receiveChunk(1, 0, 1, pattern(1, 1));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].message, pattern(1, 1));
    EXPECT_EQ(delivered[1].message, pattern(2, 2));
}

TEST_F(RUDPSessionTest, AMessageThatNeverCompletesHoldsItsSuccessorsForTwelveSeconds) {
    session->start();
    receiveChunk(1, 0, 2, pattern(1));  // half of message 1; the sender gives up on the rest
    receiveChunk(2, 0, 1, pattern(2));
    runtime.advance(12s);
    EXPECT_TRUE(delivered.empty());
    runtime.advance(15ms);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].message, pattern(2));
}

TEST_F(RUDPSessionTest, PartialMessagesExpireAfterThirtySecondsAndTheOldestOf64IsEvicted) {
    session->start();
    receiveChunk(1, 0, 2, pattern(1));
    runtime.advance(30s + 15ms);
    receiveChunk(1, 1, 2, pattern(1));
    EXPECT_TRUE(delivered.empty()) << "the first half expired";
    EXPECT_EQ(ackAt(sent.size() - 1), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 1, .ackMask = 0}));

    // Message 1 (second half only) is the oldest of 64 partial messages when
    // the 65th arrives.
    for (uint32_t id = 100; id < 164; ++id) {
        runtime.advance(1ms);
        receiveChunk(id, 0, 2, pattern(1));
    }
    receiveChunk(1, 0, 2, pattern(1));
    EXPECT_EQ(ackAt(sent.size() - 1), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 0, .ackMask = 0}))
        << "message 1 was evicted: its first half starts a new partial";
    // ...which in turn evicted message 100, now the oldest.
    receiveChunk(100, 1, 2, pattern(1));
    EXPECT_EQ(ackAt(sent.size() - 1).chunkIdx, 1) << "message 100 was evicted";
    receiveChunk(163, 1, 2, pattern(1));
    EXPECT_EQ(ackAt(sent.size() - 1).chunkIdx, 0xFFFF) << "the newest message was kept and completes";
}

// The same session with tables of two: each limit is the params', not a
// constant of the session's.
class RUDPSessionSmallTablesTest : public RUDPSessionTest {
  protected:
    void SetUp() override {
        session = RUDPSession::create(
            runtime, {.maxPartialMessages = 2, .maxRememberedCompletions = 2, .maxWaitingMessages = 2});
        RUDPSessionTest::SetUp();
    }
};

TEST_F(RUDPSessionSmallTablesTest, PartialCompletedAndWaitingLimitsComeFromTheParams) {
    const RUDPSessionParams defaults;
    EXPECT_EQ(defaults.maxPartialMessages, 64u);
    EXPECT_EQ(defaults.maxRememberedCompletions, 256u);
    EXPECT_EQ(defaults.maxWaitingMessages, 256u);
    session->start();

    for (uint32_t id = 1; id <= 3; ++id) receiveChunk(id, 0, 1, pattern(id));
    receiveChunk(3, 0, 1, pattern(3));
    EXPECT_EQ(delivered.size(), 3u) << "ID 3 is among the last two completions";
    receiveChunk(1, 0, 1, pattern(1));
    EXPECT_EQ(delivered.size(), 4u) << "ID 1 has two newer completions: it counts as new";

    // 4 never comes: two messages wait for it, a third skips the gap.
    receiveChunk(5, 0, 1, pattern(5));
    receiveChunk(6, 0, 1, pattern(6));
    EXPECT_EQ(session->debugState().waitingMessages, 2u);
    EXPECT_EQ(delivered.size(), 4u);
    receiveChunk(7, 0, 1, pattern(7));
    EXPECT_EQ(session->debugState().waitingMessages, 0u);
    ASSERT_EQ(delivered.size(), 7u);
    EXPECT_EQ(delivered[6].message, pattern(7));

    // A third partial message evicts the oldest of two.
    for (uint32_t id = 20; id <= 22; ++id) {
        runtime.advance(1ms);
        receiveChunk(id, 0, 2, pattern(1));
    }
    EXPECT_EQ(session->debugState().partialMessages, 2u);
    receiveChunk(20, 1, 2, pattern(1));
    EXPECT_EQ(ackAt(sent.size() - 1).chunkIdx, 1) << "message 20 was evicted: its second half starts a new partial";
    receiveChunk(22, 1, 2, pattern(1));
    EXPECT_EQ(ackAt(sent.size() - 1).chunkIdx, RUDPFramer::wholeMessageIndex) << "the newest was kept";
}

TEST_F(RUDPSessionTest, RetransmitsUnacknowledgedChunksAfterTheTimeout) {
    session->start();
    ASSERT_TRUE(session->enqueueMessage(pattern(3000), true));
    ASSERT_EQ(sent.size(), 3u);
    session->ingest(RUDPFramer::buildAck(1, 1, 0), true);
    runtime.advance(89ms);
    EXPECT_EQ(sent.size(), 3u);
    runtime.advance(1ms);  // the tick at 90 ms finds chunks 0 and 2 due
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(chunkAt(3).chunkIdx, 0);
    EXPECT_EQ(chunkAt(4).chunkIdx, 2);
    session->ingest(RUDPFramer::buildAck(1, 0xFFFF, 0), false);  // wrong protection: ignored
    runtime.advance(90ms);
    EXPECT_EQ(sent.size(), 7u);
    session->ingest(RUDPFramer::buildAck(1, 0xFFFF, 0), true);
    runtime.advance(1s);
    EXPECT_EQ(sent.size(), 7u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(RUDPSessionTest, BeatsWithNothingDueAreSkippedWithoutMovingAnyResendOrExpiry) {
    session->start();
    receiveChunk(1, 0, 2, pattern(1));  // a partial message, kept 30 s
    EXPECT_LE(runtime.advance(30s), 3u) << "no tick every 15 ms while nothing falls due";
    EXPECT_EQ(session->debugState().partialMessages, 1u) << "30 s exactly: still kept";
    runtime.advance(15ms);
    EXPECT_EQ(session->debugState().partialMessages, 0u) << "expired on the first beat past 30 s";

    // A timeout shortened while the timer sleeps brings the resend forward
    // to the beat it falls on (45 ms, not the 90 ms the tick slept for).
    ASSERT_TRUE(session->enqueueMessage(pattern(3000), true));
    const size_t first = sent.size();
    session->ingest(RUDPFramer::buildAck(1, 1, 0), true);
    runtime.advance(40ms);
    session->updateRTT(10);  // 45 ms
    runtime.advance(4ms);
    EXPECT_EQ(sent.size(), first);
    runtime.advance(1ms);
    ASSERT_EQ(sent.size(), first + 2);
    EXPECT_EQ(chunkAt(first).chunkIdx, 0);
    EXPECT_EQ(chunkAt(first + 1).chunkIdx, 2);
}

TEST_F(RUDPSessionTest, RoundTripSamplesAndReportsSetTheRetransmitTimeout) {
    // Not started: no retransmission overwrites the send times.
    EXPECT_EQ(session->currentRetransmitTimeoutMs(), 90.0);
    ASSERT_TRUE(session->enqueueMessage(pattern(1), true));
    runtime.advance(3ms);
    session->ingest(RUDPFramer::buildAck(1, 0xFFFF, 0), true);
    EXPECT_EQ(session->currentRetransmitTimeoutMs(), 90.0);
    ASSERT_TRUE(session->enqueueMessage(pattern(1), true));
    runtime.advance(100ms);
    session->ingest(RUDPFramer::buildAck(2, 0, 0), true);
    EXPECT_EQ(session->currentRetransmitTimeoutMs(), 105.0);

    struct Case {
        double reportedMs;
        double expectedMs;
    };
    const Case cases[] = {{10, 45}, {200, 160}, {0, 160}, {-1, 160}, {std::numeric_limits<double>::quiet_NaN(), 160},
                          {50, 75}};
    for (const auto& c : cases) {
        session->updateRTT(c.reportedMs);
        EXPECT_EQ(session->currentRetransmitTimeoutMs(), c.expectedMs) << c.reportedMs;
    }
}

TEST_F(RUDPSessionTest, OversizeMessagesAreRefusedWithoutUsingAnID) {
    const Bytes largest(RUDPFramer::maxChunksPerMessage * RUDPFramer::maxChunkBytes, 0x11);
    Bytes tooLarge = largest;
    tooLarge.push_back(0x22);
    EXPECT_EQ(session->enqueueMessage(tooLarge, true), std::unexpected(RUDPDeliveryFailure::messageTooLarge));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(session->enqueueMessage(largest, true), 1u);
    EXPECT_EQ(sent.size(), 16u);
    EXPECT_EQ(chunkAt(0).chunkCount, 8192);
}

TEST_F(RUDPSessionTest, GivesUpAfterTwelveSecondsAndReportsIt) {
    session->start();
    ASSERT_EQ(session->enqueueMessage(pattern(10), true), 1u);
    runtime.advance(12s);  // exactly 12 s: still trying
    EXPECT_TRUE(failures.empty());
    const size_t sends = sent.size();
    EXPECT_GT(sends, 50u);
    runtime.advance(15ms);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], std::make_pair(1u, RUDPDeliveryFailure::timedOut));
    runtime.advance(1s);
    EXPECT_EQ(sent.size(), sends) << "a given-up message is not resent";
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(RUDPSessionTest, StoppedSessionsRefuseMessagesAndIgnoreTraffic) {
    session->start();
    ASSERT_TRUE(session->enqueueMessage(pattern(10), true));
    session->stop();
    session->stop();
    EXPECT_EQ(session->enqueueMessage(pattern(10), true), std::unexpected(RUDPDeliveryFailure::sessionStopped));
    const size_t sends = sent.size();
    receiveChunk(1, 0, 1, pattern(1));
    runtime.advance(1s);
    EXPECT_EQ(sent.size(), sends) << "no acknowledgement and no retransmission while stopped";
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(failures.empty()) << "stopping is not a delivery failure";

    session->start();
    EXPECT_EQ(session->enqueueMessage(pattern(10), true), 2u);
    receiveChunk(7, 0, 1, pattern(1));  // after a restart the next message starts the order
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(RUDPSessionTest, CallbacksMayCallBackIntoTheSession) {
    session->onCompleteMessageWithProtection = [this](ByteView message, bool) {
        delivered.push_back({Bytes(message.begin(), message.end()), true});
        (void)session->enqueueMessage(toBytes("reply"), true);
    };
    receiveChunk(1, 0, 1, pattern(4));
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_EQ(sent.size(), 2u);  // the acknowledgement, then the reply
    EXPECT_EQ(toString(chunkAt(1).chunk), "reply");
}

TEST_F(RUDPSessionTest, TheTimerStopsWhenNothingIsLeftAndDiesWithTheSession) {
    session->start();
    ASSERT_TRUE(session->enqueueMessage(pattern(10), true));
    session->ingest(RUDPFramer::buildAck(1, 0xFFFF, 0), true);
    runtime.advance(100ms);
    EXPECT_EQ(runtime.advance(1s), 0u) << "an idle session does not tick";
    ASSERT_TRUE(session->enqueueMessage(pattern(10), true));
    session.reset();
    runtime.advance(1s);  // a released session's timer does nothing
}

}  // namespace
}  // namespace rudp_session_test
}  // namespace orvane
