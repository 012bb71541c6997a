#include "core/transport/RUDPReorderBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

using Message = RUDPReorderBuffer::Message;
constexpr uint64_t second = 1'000'000'000;

Message msg(uint32_t id, bool sealed = true) {
    return {.msgID = id, .bytes = Bytes{uint8_t(id)}, .wasEncrypted = sealed};
}

std::vector<uint32_t> ids(const std::vector<Message>& messages) {
    std::vector<uint32_t> out;
    for (const auto& m : messages) out.push_back(m.msgID);
    return out;
}

// What one call released, on a buffer of its own.
std::vector<Message> added(RUDPReorderBuffer& buffer, Message message, uint64_t nowNs) {
    std::vector<Message> due;
    buffer.add(std::move(message), nowNs, due);
    return due;
}

std::vector<Message> expired(RUDPReorderBuffer& buffer, uint64_t nowNs) {
    std::vector<Message> due;
    buffer.expire(nowNs, due);
    return due;
}

TEST(RUDPReorderBufferTest, HoldsEarlyMessagesUntilTheGapFills) {
    RUDPReorderBuffer buffer;
    EXPECT_EQ(ids(added(buffer, msg(2), 0)), std::vector<uint32_t>{});
    EXPECT_EQ(ids(added(buffer, msg(4), 0)), std::vector<uint32_t>{});
    EXPECT_EQ(ids(added(buffer, msg(1), 0)), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ids(added(buffer, msg(3), 0)), (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(buffer.empty());
}

TEST(RUDPReorderBufferTest, ReleasesLateAndRepeatedIDsAtOnce) {
    RUDPReorderBuffer buffer;
    EXPECT_EQ(ids(added(buffer, msg(1, false), 0)), std::vector<uint32_t>{1});
    // the same ID under the other protection is another message
    EXPECT_EQ(added(buffer, msg(1, true), 0), std::vector<Message>{msg(1, true)});
    EXPECT_EQ(ids(added(buffer, msg(2), 0)), std::vector<uint32_t>{2});
}

TEST(RUDPReorderBufferTest, SkipsAGapAfterTheSenderWouldHaveGivenUp) {
    RUDPReorderBuffer buffer;
    (void)added(buffer, msg(1), 0);
    (void)added(buffer, msg(3), 1 * second);
    (void)added(buffer, msg(4), 2 * second);
    EXPECT_TRUE(expired(buffer, 13 * second).empty());  // exactly 12 s: still waiting
    EXPECT_EQ(ids(expired(buffer, 13 * second + 1)), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(ids(added(buffer, msg(2), 14 * second)), std::vector<uint32_t>{2});  // late, released at once
    EXPECT_EQ(ids(added(buffer, msg(5), 14 * second)), std::vector<uint32_t>{5});
}

TEST(RUDPReorderBufferTest, SkipsTheGapWhenTooManyMessagesWait) {
    RUDPReorderBuffer buffer;
    for (uint32_t id = 2; id < 2 + RUDPReorderBuffer::maxHeld; ++id) EXPECT_TRUE(added(buffer, msg(id), 0).empty());
    auto released = added(buffer, msg(2 + RUDPReorderBuffer::maxHeld), 0);
    EXPECT_EQ(released.size(), RUDPReorderBuffer::maxHeld + 1);
    EXPECT_EQ(released.front().msgID, 2u);
    EXPECT_TRUE(buffer.empty());
}

TEST(RUDPReorderBufferTest, OrderSurvivesTheCounterWrapping) {
    RUDPReorderBuffer buffer;
    buffer.reset();  // the next message starts the sequence
    EXPECT_EQ(ids(added(buffer, msg(0xFFFFFFFE), 0)), std::vector<uint32_t>{0xFFFFFFFE});
    EXPECT_TRUE(added(buffer, msg(0), 0).empty());
    EXPECT_EQ(ids(added(buffer, msg(0xFFFFFFFF), 0)), (std::vector<uint32_t>{0xFFFFFFFF, 0}));
}

}  // namespace
}  // namespace orvane
