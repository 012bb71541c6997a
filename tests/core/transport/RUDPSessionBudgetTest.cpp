// The receive budget of RUDPSession: what a peer can make it hold, counted
// by the session's own accounting after every chunk.
#include <gtest/gtest.h>

#include <vector>

#include "core/transport/RUDPFramer.h"
#include "core/transport/RUDPSession.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

constexpr size_t chunkCharge = RUDPFramer::maxChunkBytes + RUDPSession::storedChunkOverheadBytes;

class RUDPSessionBudgetTest : public ::testing::Test {
  protected:
    void make(const RUDPSessionParams& params) {
        session = RUDPSession::create(runtime, params);
        session->onSendRUDPPayload = [this](ByteView payload, bool) {
            if (auto ack = RUDPFramer::parseAck(payload)) acks.push_back(*ack);
        };
        session->onCompleteMessage = [this](ByteView message) {
            delivered.push_back(message.empty() ? 0 : message[0]);
        };
        session->start();
    }

    // One full chunk of message `msgID`, whose bytes all carry the ID.
    void chunk(uint32_t msgID, uint16_t index, uint16_t count) {
        session->ingest(RUDPFramer::buildDataChunk(msgID, index, count,
                                                   Bytes(RUDPFramer::maxChunkBytes, static_cast<uint8_t>(msgID))),
                        true);
        peakBytes = std::max(peakBytes, session->debugState().heldBytes);
    }

    VirtualRuntime runtime;
    std::shared_ptr<RUDPSession> session;
    std::vector<RUDPFramer::Ack> acks;
    std::vector<uint8_t> delivered;  // first byte of each message: its ID
    size_t peakBytes = 0;
};

// The 2.1 GB case at a sixteenth of the scale: message 1 never comes and
// every later message is large. Past the budget the waiting ones are released
// early, in order, instead of being held for 12 s; none is lost.
TEST_F(RUDPSessionBudgetTest, WaitingMessagesPastTheBudgetAreReleasedEarly) {
    EXPECT_EQ(RUDPSessionParams{}.receiveBudgetBytes, 64u * 1024 * 1024);
    const size_t budget = 4 * 1024 * 1024;
    make({.receiveBudgetBytes = budget});
    const uint16_t count = 512;  // 542,720 bytes a message: 7 fit the budget
    for (uint32_t id = 2; id <= 9; ++id) {
        for (uint16_t i = 0; i < count; ++i) chunk(id, i, count);
    }
    EXPECT_LE(peakBytes, budget);
    EXPECT_GT(peakBytes, 7 * count * RUDPFramer::maxChunkBytes);
    EXPECT_EQ(delivered, (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    const auto state = session->debugState();
    EXPECT_EQ(state.budgetReleasedMessages, 7u);
    EXPECT_EQ(state.budgetEvictedPartials, 0u);
    EXPECT_EQ(state.budgetDroppedChunks, 0u);
    EXPECT_EQ(state.heldBytes, 0u);
}

// Partial messages past the budget evict the oldest other partial message,
// never the one being filled, which can still complete.
TEST_F(RUDPSessionBudgetTest, PartialMessagesPastTheBudgetEvictTheOldest) {
    make({.receiveBudgetBytes = 20 * chunkCharge});
    for (uint32_t id = 1; id <= 30; ++id) {
        runtime.advance(std::chrono::milliseconds(1));
        chunk(id, 0, 3);
        chunk(id, 1, 3);
        ASSERT_LE(session->debugState().heldBytes, 20 * chunkCharge) << id;
    }
    const auto state = session->debugState();
    EXPECT_EQ(state.partialMessages, 10u);
    EXPECT_EQ(state.budgetEvictedPartials, 20u);
    EXPECT_EQ(state.budgetDroppedChunks, 0u);

    chunk(30, 2, 3);
    EXPECT_EQ(acks.back().chunkIdx, RUDPFramer::wholeMessageIndex) << "the newest message completes";
    chunk(1, 2, 3);
    EXPECT_EQ(acks.back(), (RUDPFramer::Ack{.msgID = 1, .chunkIdx = 2, .ackMask = 0}))
        << "message 1 was evicted: its last chunk starts a new partial";
}

// A chunk that finds no room even after releasing and evicting everything
// else is dropped unanswered, so the sender resends it later; a new message
// makes room by evicting the oldest partial one, as the count limit does.
TEST_F(RUDPSessionBudgetTest, AChunkThatCannotFitIsDroppedUnanswered) {
    make({.receiveBudgetBytes = 4 * chunkCharge + 100});
    for (uint16_t i = 0; i < 4; ++i) chunk(7, i, 10);
    ASSERT_EQ(acks.size(), 4u);
    chunk(7, 4, 10);
    EXPECT_EQ(acks.size(), 4u) << "message 7 cannot grow past the budget";
    EXPECT_EQ(session->debugState().heldBytes, 4 * chunkCharge);

    chunk(8, 0, 10);
    ASSERT_EQ(acks.size(), 5u);
    EXPECT_EQ(acks.back(), (RUDPFramer::Ack{.msgID = 8, .chunkIdx = 0, .ackMask = 0}));
    auto state = session->debugState();
    EXPECT_EQ(state.heldBytes, chunkCharge);
    EXPECT_EQ(state.partialMessages, 1u);
    EXPECT_EQ(state.budgetEvictedPartials, 1u);
    EXPECT_EQ(state.budgetDroppedChunks, 1u);

    make({.receiveBudgetBytes = chunkCharge - 1});
    chunk(9, 0, 2);
    EXPECT_EQ(acks.size(), 5u);
    state = session->debugState();
    EXPECT_EQ(state.partialMessages, 0u) << "no empty partial message is left behind";
    EXPECT_EQ(state.budgetDroppedChunks, 1u);
}

// Before its peer is authenticated a single-UDP session holds 65,536 bytes:
// 64 messages of 62 chunks each, every last chunk missing, and completed
// messages waiting behind a gap, never take it past that; what does not fit is
// dropped unanswered, and nothing already held is evicted for it.
TEST_F(RUDPSessionBudgetTest, ACapHoldsAnUntrustedPeerAt64KiB) {
    constexpr size_t cap = 65'536;
    make({.receiveCapBytes = cap});
    for (uint32_t msgID = 2; msgID < 66; ++msgID) {
        for (uint16_t index = 0; index < 61; ++index) chunk(msgID, index, 62);
    }
    EXPECT_LE(peakBytes, cap);
    auto state = session->debugState();
    EXPECT_EQ(state.budgetEvictedPartials, 0u);
    EXPECT_EQ(state.budgetReleasedMessages, 0u);
    EXPECT_GT(state.budgetDroppedChunks, 0u);
    const size_t acknowledged = acks.size();
    EXPECT_EQ(acknowledged, state.heldBytes / chunkCharge) << "every stored chunk and nothing else was answered";

    // Lifted once the peer is trusted: the budget rules again.
    session->setReceiveCap(std::nullopt);
    chunk(70, 0, 2);
    EXPECT_EQ(acks.size(), acknowledged + 1);
}

TEST_F(RUDPSessionBudgetTest, ACapCountsMessagesWaitingForOrder) {
    make({.receiveCapBytes = 3 * chunkCharge});
    // Message 1 never comes: 2, 3 and 4 complete and wait behind it.
    for (uint32_t msgID = 2; msgID <= 4; ++msgID) chunk(msgID, 0, 1);
    const auto held = session->debugState();
    EXPECT_EQ(held.waitingMessages, 3u);
    chunk(5, 0, 1);
    EXPECT_EQ(session->debugState().waitingMessages, 3u) << "nothing is released early to make room";
    EXPECT_TRUE(delivered.empty());
    EXPECT_LE(peakBytes, 3 * chunkCharge);
}

}  // namespace
}  // namespace orvane
