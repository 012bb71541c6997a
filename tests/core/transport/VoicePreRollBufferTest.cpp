#include "core/transport/VoicePreRollBuffer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/HostileDoubles.h"

namespace orvane {
namespace {

const std::vector<float> someSamples{0.1f, -0.2f, 0.3f};

std::vector<uint64_t> sequences(const auto& chunks) {
    std::vector<uint64_t> out;
    for (const VoicePreRollChunk& chunk : chunks) out.push_back(chunk.sequence);
    return out;
}

TEST(VoicePreRollBufferTest, BoundOfTheWindow) {
    EXPECT_EQ(VoicePreRollBuffer(0.01).maxDurationSeconds(), 0.05);
    EXPECT_EQ(VoicePreRollBuffer(1.5).maxDurationSeconds(), 1.5);
    EXPECT_EQ(VoicePreRollBuffer().maxDurationSeconds(), 0.28);
    for (double bad : test::hostileDoubles) {
        const double bound = VoicePreRollBuffer(bad).maxDurationSeconds();
        const double expected = !std::isfinite(bad) ? 0.28 : bad < 0.05 ? 0.05 : bad;
        EXPECT_EQ(bound, expected) << bad;
    }
}

TEST(VoicePreRollBufferTest, KeepsTheNewestChunksWithinTheWindow) {
    VoicePreRollBuffer buffer(0.28);
    const auto first = buffer.append(someSamples, 0.1);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (VoicePreRollChunk{1, someSamples, 0.1}));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(buffer.append(someSamples, 0.1));
    EXPECT_EQ(sequences(buffer.chunks()), (std::vector<uint64_t>{4, 5}));
    EXPECT_NEAR(buffer.totalDurationSeconds(), 0.2, 1e-12);

    VoicePreRollBuffer longChunk(0.28);
    ASSERT_TRUE(longChunk.append(someSamples, 0.5));
    EXPECT_EQ(longChunk.count(), 1);
    EXPECT_EQ(longChunk.totalDurationSeconds(), 0.5);
    ASSERT_TRUE(longChunk.append(someSamples, 0.1));
    EXPECT_EQ(sequences(longChunk.chunks()), (std::vector<uint64_t>{2}));
}

TEST(VoicePreRollBufferTest, RefusesEmptyOrBadChunksWithoutUsingANumber) {
    VoicePreRollBuffer buffer;
    EXPECT_FALSE(buffer.append({}, 0.1));
    for (double bad : {0.0, -0.1}) EXPECT_FALSE(buffer.append(someSamples, bad)) << bad;
    for (double bad : test::hostileDoubles) {
        const bool stored = buffer.append(someSamples, bad).has_value();
        EXPECT_EQ(stored, std::isfinite(bad) && bad > 0) << bad;
        buffer.reset();
    }
    const uint64_t storedCount = 3;  // max, denorm_min and 1e300
    EXPECT_EQ(buffer.nextSeq(), 1 + storedCount);
}

TEST(VoicePreRollBufferTest, HugeDurationsDoNotLeaveAnInfiniteTotalBehind) {
    VoicePreRollBuffer buffer(1.0);
    const double huge = std::numeric_limits<double>::max();
    ASSERT_TRUE(buffer.append(someSamples, huge));
    ASSERT_TRUE(buffer.append(someSamples, huge));  // the sum overflows; the older chunk goes
    EXPECT_EQ(buffer.totalDurationSeconds(), huge);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(buffer.append(someSamples, 0.1));
    EXPECT_EQ(buffer.count(), 3);
    EXPECT_NEAR(buffer.totalDurationSeconds(), 0.3, 1e-12);
}

TEST(VoicePreRollBufferTest, PromoteAndDrainHandsOverTheNewestPartInOrder) {
    struct Case {
        const char* name;
        std::vector<double> durations;
        double targetSeconds;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {"two short of 0.22", {0.1, 0.1, 0.1, 0.1}, 0.22, {2, 3, 4}},
        {"tiny target", {0.1, 0.1, 0.1, 0.1}, 0.001, {4}},
        {"exactly reached", {0.1, 0.1, 0.1, 0.1}, 0.2, {3, 4}},
        {"all needed", {0.1, 0.1}, 0.5, {1, 2}},
        {"NaN target is 0.22", {0.1, 0.1, 0.1, 0.1}, std::numeric_limits<double>::quiet_NaN(), {2, 3, 4}},
        {"infinite target is 0.22", {0.1, 0.1, 0.1, 0.1}, std::numeric_limits<double>::infinity(), {2, 3, 4}},
        {"negative target is 0.01", {0.1, 0.1}, -5, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoicePreRollBuffer buffer(1.0);
        for (double d : c.durations) ASSERT_TRUE(buffer.append(someSamples, d));
        EXPECT_EQ(sequences(buffer.promoteAndDrain(c.targetSeconds)), c.expected);
        EXPECT_TRUE(buffer.isEmpty());
        EXPECT_EQ(buffer.totalDurationSeconds(), 0);
        const auto next = buffer.append(someSamples, 0.1);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->sequence, c.durations.size() + 1);
    }
    VoicePreRollBuffer empty;
    EXPECT_TRUE(empty.promoteAndDrain().empty());
}

TEST(VoicePreRollBufferTest, WindowOfThreeChunksFromSequenceThree) {
    VoicePreRollBuffer buffer(1.0);
    ASSERT_TRUE(buffer.append(someSamples, 0.1));
    ASSERT_TRUE(buffer.append(someSamples, 0.1));
    buffer.reset();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(buffer.append(someSamples, 0.1));
    EXPECT_EQ(sequences(buffer.promoteAndDrain(0.22)), (std::vector<uint64_t>{3, 4, 5}));
}

TEST(VoicePreRollBufferTest, ChunksWithANaNSampleAreNeverEqual) {
    const VoicePreRollChunk chunk{1, {std::numeric_limits<float>::quiet_NaN()}, 0.1};
    EXPECT_NE(chunk, chunk);
}

}  // namespace
}  // namespace orvane
