#include "core/bridge/KorvellAcceptedSeqWriter.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualRuntime.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace korvell_accepted_seq_writer_test {
namespace {

KorvellRealtimeKey keyOf(uint8_t seed) {
    KorvellRealtimeKey key{};
    key.fill(seed);
    return key;
}

TEST(KorvellAcceptedSeqWriterTest, WritesTheLatestNumberOffTheCallersQueueAndNeverAnOlderOne) {
    VirtualRuntime runtime;
    testing::TemporaryFolder folder;
    const KorvellSendMarkStore records(folder.path());
    const auto writer = std::make_shared<KorvellAcceptedSeqWriter>(records, runtime.makeQueue("records"));

    writer->note(keyOf(1), 10);
    writer->note(keyOf(1), 12);
    writer->note(keyOf(1), 11);  // older than one noted: ignored
    writer->note(keyOf(2), 3);
    EXPECT_EQ(records.loadHighestAccepted(keyOf(1)).value(), std::nullopt);  // nothing written inline
    EXPECT_EQ(runtime.runUntilIdle(), 1u);                                   // one write for all of them
    EXPECT_EQ(records.loadHighestAccepted(keyOf(1)).value(), std::optional<uint64_t>(12));
    EXPECT_EQ(records.loadHighestAccepted(keyOf(2)).value(), std::optional<uint64_t>(3));

    // flush() writes on the caller's thread; the queued write then finds nothing new.
    writer->note(keyOf(1), 20);
    writer->flush();
    EXPECT_EQ(records.loadHighestAccepted(keyOf(1)).value(), std::optional<uint64_t>(20));
    runtime.runUntilIdle();
    EXPECT_EQ(records.loadHighestAccepted(keyOf(1)).value(), std::optional<uint64_t>(20));

    // Forgetting drops what was noted and both records of the key.
    ASSERT_TRUE(records.save(keyOf(2), 65536));
    writer->note(keyOf(2), 9);
    writer->forget(keyOf(2));
    runtime.runUntilIdle();
    EXPECT_EQ(records.loadHighestAccepted(keyOf(2)).value(), std::nullopt);
    EXPECT_EQ(records.load(keyOf(2)).value(), std::nullopt);
}

}  // namespace
}  // namespace korvell_accepted_seq_writer_test
}  // namespace orvane
