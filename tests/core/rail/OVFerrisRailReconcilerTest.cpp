#include "core/rail/OVFerrisRailReconciler.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/rail/OVRailWindowItem.h"
#include "support/RailWindows.h"

namespace orvane {
namespace {

using Reconciler = OVFerrisRailReconciler;
using Item = OVRailWindowItem;
using Items = std::vector<Item>;
using test::railLetters;
using test::railWindow;
using test::railWindows;

Item withTitle(Item item, std::string title) {
    item.title = std::move(title);
    return item;
}

// A window of the browser, process 200: with a number it has a "wid:" id,
// without one (0) an accessibility id.
Item browserWindow(int64_t number, std::string key, std::string title) {
    return Item{
        .id = number > 0 ? "wid:" + std::to_string(number) : "pid:200:ax:" + key,
        .windowNumber = number,
        .pid = 200,
        .appName = "Browser",
        .title = std::move(title),
    };
}

Reconciler::Reconciled<Item> reconcile(const Items& locked, int64_t cursor, const Items& live,
                                       const WindowNumberSet* liveCGWindowIDs = nullptr, bool appendNewAtTail = true) {
    return Reconciler::reconcileLockedItems<Item>({
        .lockedItems = locked,
        .cursorIndex = cursor,
        .liveWindows = live,
        .liveCGWindowIDs = liveCGWindowIDs,
        .appendNewAtTail = appendNewAtTail,
    });
}

TEST(OVFerrisRailReconcilerTest, FrozenOrderSurvivesAndNewWindowsJoinAtTheTail) {
    const Items locked = railWindows("ABC");
    Items live = railWindows("DCBA");
    live[1].title = "Renamed C";

    const auto appended = reconcile(locked, 1, live);
    EXPECT_EQ(railLetters(appended.items, appended.cursorIndex), "A B* C D");
    EXPECT_EQ(appended.items[2].title, "Renamed C");  // the live copy replaces the frozen one

    const auto withoutNew = reconcile(locked, 1, live, nullptr, false);
    EXPECT_EQ(railLetters(withoutNew.items, withoutNew.cursorIndex), "A B* C");
    EXPECT_EQ(reconcile({}, 3, live), (Reconciler::Reconciled<Item>{}));
    EXPECT_EQ(reconcile(locked, 2, {}), (Reconciler::Reconciled<Item>{}));
}

TEST(OVFerrisRailReconcilerTest, BrowserWindowWithANewNumberIsMatchedByItsUniqueTitle) {
    const Items locked = {railWindow('A'), browserWindow(0, "docs", "Docs — Browser"),
                          browserWindow(0, "mail", "Mail — Browser"), railWindow('C')};
    const Items live = {railWindow('A'), browserWindow(71, "", " Mail — Browser\n"),
                        browserWindow(70, "", "Docs — Browser"), railWindow('C')};
    const auto matched = reconcile(locked, 2, live);
    EXPECT_EQ(railLetters(matched.items, matched.cursorIndex), "A wid:70 wid:71* C");

    // Two windows with the one title: neither is matched by it, the app had
    // two windows so the single-window rule does not apply, both are dropped
    // (the cursor moves back by the one before it) and the live ones join.
    const Items twins = {railWindow('A'), browserWindow(71, "", "Docs — Browser"),
                         browserWindow(70, "", "Docs — Browser"), railWindow('C')};
    const auto dropped = reconcile(locked, 2, twins);
    EXPECT_EQ(railLetters(dropped.items, dropped.cursorIndex), "A C* wid:71 wid:70");

    // The app's only window then and now is matched whatever its title.
    const Items one = {railWindow('A'), browserWindow(0, "main", "")};
    const auto single = reconcile(one, 1, {browserWindow(90, "", "Something else"), railWindow('A')});
    EXPECT_EQ(railLetters(single.items, single.cursorIndex), "A wid:90*");

    // A number that contradicts the item's rules the window out.
    const Items numbered = {browserWindow(50, "", "Docs — Browser")};
    const auto contradicted = reconcile(numbered, 0, {browserWindow(70, "", "Docs — Browser")});
    EXPECT_EQ(railLetters(contradicted.items, contradicted.cursorIndex), "wid:70*");
}

TEST(OVFerrisRailReconcilerTest, WindowOnAnotherSpaceKeepsItsPlace) {
    const Items locked = railWindows("ABC");
    const Items live = railWindows("AC");
    const WindowNumberSet everywhere = {1, 2, 3};
    const auto kept = reconcile(locked, 2, live, &everywhere);
    EXPECT_EQ(railLetters(kept.items, kept.cursorIndex), "A B C*");
    EXPECT_EQ(kept.items[1], railWindow('B'));

    const auto gone = reconcile(locked, 2, live);
    EXPECT_EQ(railLetters(gone.items, gone.cursorIndex), "A C*");
}

TEST(OVFerrisRailReconcilerTest, DroppedItemsBeforeTheCursorMoveItBack) {
    struct Case {
        std::string_view locked;
        int64_t cursor;
        std::string_view live;
        std::string_view expected;
    };
    const Case cases[] = {
        {"ABCDE", 3, "CDE", "C D* E"},     // two dropped before: back by two
        {"ABCDE", 3, "ABCD", "A B C D*"},  // dropped after: stays
        {"ABC", 1, "C", "C*"},             // never below 0
        {"ABC", 2, "AB", "A B*"},          // the cursor's own item gone: held inside the rail
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked);
        const auto result = reconcile(railWindows(c.locked), c.cursor, railWindows(c.live));
        EXPECT_EQ(railLetters(result.items, result.cursorIndex), c.expected);
    }
}

TEST(OVFerrisRailReconcilerTest, DuplicateIDsResolveToTheFirst) {
    const Items locked = {railWindow('A'), withTitle(railWindow('A'), "Second A"), railWindow('B')};
    const Items live = {withTitle(railWindow('A'), "Live A"), railWindow('B'), withTitle(railWindow('A'), "Late A")};
    const auto result = reconcile(locked, 2, live);
    EXPECT_EQ(railLetters(result.items, result.cursorIndex), "A B*");
    EXPECT_EQ(result.items[0].title, "Live A");

    // Two locked items with one window number kept off the live list: the
    // first keeps its place, the second is dropped.
    const WindowNumberSet numbers = {2};
    const auto once = reconcile({railWindow('B'), withTitle(railWindow('B'), "Copy")}, 0, {}, &numbers);
    ASSERT_EQ(once.items.size(), 1u);
    EXPECT_EQ(once.items[0].title, "Title B");
}

TEST(OVFerrisRailReconcilerTest, HostileInputGivesDefinedResults) {
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    for (const int64_t cursor : {min, int64_t{-1}, int64_t{0}, int64_t{7}, max}) {
        SCOPED_TRACE(cursor);
        const auto result = reconcile(railWindows("ABC"), cursor, railWindows("AC"));
        EXPECT_EQ(result.cursorIndex, cursor > 0 ? 1 : 0);
        EXPECT_EQ(railLetters(result.items), "A C");
    }

    // Numbers of 0 or less and empty titles: no title match and no keeping
    // off the list; x is matched as its app's only window, y is dropped, and
    // empty ids are ids like any other.
    const Items locked = {
        {.id = "x", .windowNumber = -5, .pid = 300, .title = ""},
        {.id = "y", .windowNumber = 0, .pid = 301, .title = " "},
        {.id = "", .windowNumber = 0, .pid = 302, .title = ""},
    };
    const Items live = {
        {.id = "z", .windowNumber = -7, .pid = 300, .title = ""},
        {.id = "", .windowNumber = -1, .pid = 303, .title = ""},
    };
    const WindowNumberSet numbers = {-5, 0};
    const auto result = reconcile(locked, max, live, &numbers);
    EXPECT_EQ(railLetters(result.items), "z ");
    EXPECT_EQ(result.items[1].pid, 303);
    EXPECT_EQ(result.cursorIndex, 1);
}

// The reconciler serves any item type with the four rail properties.
struct MinimalItem {
    std::string id;
    int32_t pid = 0;
    std::string_view railID() const { return id; }
    int64_t railWindowNumber() const { return 0; }
    int32_t railPID() const { return pid; }
    std::string_view railTitle() const { return {}; }
    friend bool operator==(const MinimalItem&, const MinimalItem&) = default;
};
static_assert(OVFerrisRailIdentifiable<MinimalItem>);
static_assert(!OVFerrisRailIdentifiable<std::string>);

TEST(OVFerrisRailReconcilerTest, ResolveTargetItem) {
    const Items live = {railWindow('A'), browserWindow(70, "", "Docs"), browserWindow(71, "", "Other")};
    const Items browserThen = {browserWindow(0, "docs", "Docs "), browserWindow(0, "mail", "Mail")};
    const Items onlyWindowThen = {browserWindow(0, "main", "Old")};
    const Items offList = {railWindow('B')};
    const WindowNumberSet numbers = {2};

    struct Case {
        const char* what;
        std::string windowID;
        std::vector<std::span<const Item>> sources;
        const WindowNumberSet* liveCGWindowIDs;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"empty id", "", {live}, &numbers, std::nullopt},
        {"live", "wid:1", {}, nullptr, "wid:1"},
        {"unique title among the app's windows", "pid:200:ax:docs", {browserThen}, nullptr, "wid:70"},
        {"several windows then, no title match", "pid:200:ax:mail", {browserThen}, nullptr, std::nullopt},
        {"one window then, two now", "pid:200:ax:main", {onlyWindowThen}, nullptr, std::nullopt},
        {"off the live list", "wid:2", {{}, offList}, &numbers, "wid:2"},
        {"off the list, unknown set", "wid:2", {offList}, nullptr, std::nullopt},
        {"first source without it", "pid:200:ax:docs", {offList, browserThen}, nullptr, "wid:70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto resolved = Reconciler::resolveTargetItem<Item>(c.windowID, live, c.sources, c.liveCGWindowIDs);
        EXPECT_EQ(resolved ? std::optional<std::string>(resolved->id) : std::nullopt, c.expected);
    }

    const Items oneNow = {railWindow('A'), browserWindow(90, "", "New")};
    const std::span<const Item> sources[] = {onlyWindowThen};
    EXPECT_EQ(Reconciler::resolveTargetItem<Item>("pid:200:ax:main", oneNow, sources, nullptr), oneNow[1]);

    const std::vector<MinimalItem> minimal = {{"m", 1}};
    EXPECT_EQ(Reconciler::resolveTargetItem<MinimalItem>("m", minimal, {}, nullptr), minimal[0]);
}

TEST(OVFerrisRailReconcilerTest, LockOrderFromUnlockedUsesARecentSnapshotElseTheFallbackOnce) {
    const Items snapshot = railWindows("AB");
    const Items live = railWindows("BAC");
    struct Case {
        double now;
        const Items* liveWindows;
        std::string_view expected;
        int fallbackCalls;
    };
    const Items none;
    const Case cases[] = {
        {100, &live, "A B C", 0},  // exactly 20 s old
        {100.5, &live, "I", 1},    // older
        {79.9, &live, "I", 1},     // recorded after now
        {90, &none, "I", 1},       // nothing of it left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        int calls = 0;
        const Items order = Reconciler::lockOrderFromUnlocked<Item>(
            {
                .lastUnlockedSnapshot = snapshot,
                .lastUnlockedSnapshotTime = test::at(80),
                .now = test::at(c.now),
                .maxSnapshotAge = std::chrono::seconds{20},
                .liveWindows = *c.liveWindows,
            },
            [&] {
                ++calls;
                return railWindows("I");
            });
        EXPECT_EQ(railLetters(order), c.expected);
        EXPECT_EQ(calls, c.fallbackCalls);
    }
}

}  // namespace
}  // namespace orvane
