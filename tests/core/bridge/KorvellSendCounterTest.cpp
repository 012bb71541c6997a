#include "core/bridge/KorvellSendCounter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "platform/store/AtomicFile.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace korvell_send_counter_test {
namespace {

constexpr uint64_t block = KorvellSendCounter::reservationBlock;

// Records every mark asked for; fails while `failing` is set.
struct RecordingSaver {
    std::vector<uint64_t> saved;
    bool failing = false;

    KorvellSendCounter::SaveMark saveMark() {
        return [this](uint64_t mark) -> std::expected<void, StoreError> {
            if (failing) return std::unexpected(StoreError::make(StoreErrorKind::system, "disk full"));
            saved.push_back(mark);
            return {};
        };
    }
};

TEST(KorvellSendCounterTest, ReservesABlockBeforeItsFirstNumberAndWritesOncePerBlock) {
    RecordingSaver saver;
    KorvellSendCounter counter(0, saver.saveMark());
    EXPECT_EQ(counter.last(), 0u);
    EXPECT_EQ(counter.next(), 1u);
    EXPECT_EQ(saver.saved, std::vector<uint64_t>{block});
    for (uint64_t expected = 2; expected <= block; ++expected) ASSERT_EQ(counter.next(), expected);
    EXPECT_EQ(saver.saved.size(), 1u);
    EXPECT_EQ(counter.next(), block + 1);
    EXPECT_EQ(saver.saved, (std::vector<uint64_t>{block, 2 * block}));
    EXPECT_EQ(counter.last(), block + 1);
    EXPECT_EQ(counter.reservedThrough(), 2 * block);
}

TEST(KorvellSendCounterTest, AFailedReservationHandsOutNothingAndIsTriedAgain) {
    RecordingSaver saver;
    saver.failing = true;
    KorvellSendCounter counter(500, saver.saveMark());
    const auto refused = counter.next();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "disk full");
    EXPECT_EQ(counter.last(), 500u);
    EXPECT_EQ(counter.reservedThrough(), 500u);
    EXPECT_FALSE(counter.next());

    saver.failing = false;
    EXPECT_EQ(counter.next(), 501u);
    EXPECT_EQ(saver.saved, std::vector<uint64_t>{500 + block});
}

TEST(KorvellSendCounterTest, StopsAtTheLastNumberInsteadOfWrapping) {
    constexpr uint64_t highest = std::numeric_limits<uint64_t>::max();
    RecordingSaver saver;
    KorvellSendCounter counter(highest - 2, saver.saveMark());
    EXPECT_EQ(counter.next(), highest - 1);
    EXPECT_EQ(counter.next(), highest);
    EXPECT_EQ(saver.saved, std::vector<uint64_t>{highest});
    const auto exhausted = counter.next();
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().kind, StoreErrorKind::refused);
    EXPECT_EQ(counter.last(), highest);
}

KorvellRealtimeKey keyOf(uint8_t seed) {
    KorvellRealtimeKey key{};
    key.fill(seed);
    return key;
}

TEST(KorvellSendCounterTest, RestartsOverTheSameStoreNeverRepeatANumber) {
    testing::TemporaryFolder folder;
    const KorvellSendMarkStore store(folder / "marks");
    std::mt19937 random(7);
    std::set<uint64_t> used;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        auto counter = store.counter(keyOf(1));  // a process start
        ASSERT_TRUE(counter);
        // Some runs end right after a reservation, some deep into a block,
        // one uses up a block exactly.
        const uint64_t frames = run == 5 ? block : random() % 3000;
        for (uint64_t i = 0; i < frames; ++i) {
            const auto seq = counter->next();
            ASSERT_TRUE(seq);
            ASSERT_TRUE(used.insert(*seq).second) << "number " << *seq << " used twice";
        }
    }
    EXPECT_EQ(*used.begin(), 1u);
}

TEST(KorvellSendCounterTest, MarksAreKeptPerKey) {
    testing::TemporaryFolder folder;
    const KorvellSendMarkStore store(folder.path());
    {
        auto first = store.counter(keyOf(1));
        ASSERT_EQ(first->next(), 1u);
    }
    EXPECT_EQ(store.load(keyOf(1)).value(), std::optional<uint64_t>(block));
    EXPECT_EQ(store.load(keyOf(2)).value(), std::nullopt);
    auto other = store.counter(keyOf(2));  // a device paired again gets a new key
    EXPECT_EQ(other->next(), 1u);
    EXPECT_EQ(store.counter(keyOf(1))->next(), block + 1);

    // Named by a fingerprint of the key, not by the key.
    const std::string name = store.markFile(keyOf(1)).filename().string();
    EXPECT_EQ(name.size(), 32u + 5);
    EXPECT_NE(name.substr(0, 32), toHex(keyOf(1)).substr(0, 32));

    // Beside the mark, the highest number accepted under the key.
    EXPECT_EQ(store.loadHighestAccepted(keyOf(1)).value(), std::nullopt);
    ASSERT_TRUE(store.saveHighestAccepted(keyOf(1), 4711));
    EXPECT_EQ(store.loadHighestAccepted(keyOf(1)).value(), std::optional<uint64_t>(4711));
    EXPECT_EQ(store.loadHighestAccepted(keyOf(2)).value(), std::nullopt);
    EXPECT_EQ(store.highestAcceptedFile(keyOf(1)).stem(), store.markFile(keyOf(1)).stem());
    ASSERT_TRUE(AtomicFile::write(store.highestAcceptedFile(keyOf(2)), asBytes("x")));
    EXPECT_EQ(store.loadHighestAccepted(keyOf(2)).error().kind, StoreErrorKind::malformed);

    // Unpairing drops both records of the key.
    ASSERT_TRUE(store.remove(keyOf(1)));
    EXPECT_EQ(store.load(keyOf(1)).value(), std::nullopt);
    EXPECT_EQ(store.loadHighestAccepted(keyOf(1)).value(), std::nullopt);
    EXPECT_TRUE(store.remove(keyOf(1)));
}

TEST(KorvellSendCounterTest, ADamagedMarkSealsNothing) {
    testing::TemporaryFolder folder;
    const KorvellSendMarkStore store(folder.path());
    for (const char* contents : {"", "12x", "-1", "18446744073709551616", " 5"}) {
        SCOPED_TRACE(contents);
        ASSERT_TRUE(AtomicFile::write(store.markFile(keyOf(3)), asBytes(contents)));
        const auto counter = store.counter(keyOf(3));
        ASSERT_FALSE(counter);
        EXPECT_EQ(counter.error().kind, StoreErrorKind::malformed);
    }
    ASSERT_TRUE(AtomicFile::write(store.markFile(keyOf(3)), asBytes("77\n")));
    EXPECT_EQ(store.counter(keyOf(3))->next(), 78u);
}

TEST(KorvellSendCounterTest, AStoreThatCannotBeWrittenRefusesEveryNumber) {
    testing::TemporaryFolder folder;
    const KorvellSendMarkStore store(folder / "marks");
    auto counter = store.counter(keyOf(4));
    ASSERT_TRUE(counter);
    {
        std::ofstream blocker(folder / "marks");  // a file where the folder should be
    }
    EXPECT_FALSE(counter->next());
    EXPECT_EQ(counter->last(), 0u);
    // Nor can a mark be read from there: no counter at all.
    EXPECT_FALSE(store.counter(keyOf(4)));
}

}  // namespace
}  // namespace korvell_send_counter_test
}  // namespace orvane
