#include "host/catalog/StagingRecords.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const Rect frame{100, 100, 800, 600};

TEST(StagingRecordsTest, RememberingKeepsTheFirstFrameAndTheNewestOwner) {
    StagingRecords records;
    records.remember(5, 10, "a.b", frame, false);
    records.remember(5, 11, "a.c", {0, 0, 1, 1}, false);
    EXPECT_EQ(records.entry(5),
              (StagingRecords::Entry{.frame = frame, .pid = 11, .bundleID = "a.c", .spawned = false}));
}

TEST(StagingRecordsTest, TheRestorePlanHonoursItsExclusionsAndParksSpawnedWindowsOnce) {
    StagingRecords records;
    records.remember(1, 10, "com.apple.safari", frame, false);
    records.remember(2, 10, "a.b", frame, true);
    records.remember(3, 10, "", frame, true);
    records.apply({{.windowID = 4, .pid = 0, .bundleID = "com.apple.safari", .width = 10, .height = 10}});

    auto plan = records.takeRestorePlan({}, false, {"com.apple.safari"});
    EXPECT_TRUE(plan.empty());  // 1 and 4 are Safari's, 2 and 3 spawned
    plan = records.takeRestorePlan({4}, true, {});
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[1],
              (RestorePlanEntry{.windowID = 2, .frame = frame, .pid = 10, .bundleID = "a.b", .spawned = true}));
    EXPECT_EQ(records.movedWindowIDs(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(records.parked("a.b"), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(records.parked("").empty());  // an empty bundle parks nothing

    records.remember(2, 10, "a.b", frame, false);  // reused: spawned again
    EXPECT_TRUE(records.isSpawned(2));
    EXPECT_TRUE(records.parked("a.b").empty());
    records.takeRestorePlan({}, true, {});
    EXPECT_EQ(records.parked("a.b"), (std::vector<uint32_t>{2}));
}

TEST(StagingRecordsTest, FileRecordsRoundTripAndTheLastOfANumberWins) {
    StagingRecords records;
    records.apply(
        {{.windowID = 7, .pid = 1, .bundleID = "x", .x = 1, .y = 2, .width = 3, .height = 4},
         {.windowID = 7, .pid = 2, .bundleID = "", .x = 5, .y = 6, .width = 7, .height = 8, .isSpawned = true}});
    EXPECT_EQ(
        records.records(),
        (std::vector<StagedWindowRecord>{
            {.windowID = 7, .pid = 2, .bundleID = "", .x = 5, .y = 6, .width = 7, .height = 8, .isSpawned = true}}));

    // Where the host left a window comes and goes with its record.
    records.notePlaced(7, {10, 20, 30, 40});
    records.notePlaced(8, {1, 1, 1, 1});  // not remembered: nothing to compare later
    const auto withPlaced = records.records();
    ASSERT_EQ(withPlaced.size(), 1u);
    EXPECT_EQ(withPlaced[0].placed, (StagedFrame{.x = 10, .y = 20, .width = 30, .height = 40}));
    StagingRecords reloaded;
    reloaded.apply(withPlaced);
    EXPECT_EQ(reloaded.entry(7)->placed, (Rect{10, 20, 30, 40}));
    const auto plan = reloaded.takeRestorePlan({}, true, {});
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].placed, (Rect{10, 20, 30, 40}));
    reloaded.remember(7, 2, "x", {0, 0, 1, 1}, false);
    EXPECT_FALSE(reloaded.entry(7)->placed);
}

}  // namespace
}  // namespace orvane
