#include "core/rail/OVLinearWindowRailState.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/RailWindows.h"

namespace orvane {
namespace {

using State = OVLinearWindowRailState;
using namespace std::chrono_literals;
using test::at;
using test::railID;
using test::railLetters;
using test::railWindow;
using test::railWindows;

enum class Op { externalFocus, focus, fastFocusLocked, fastFocusRecent, recordSnapshot, remove, isLocked, activeID };

// One step of a scripted session: the operation at time t over the live
// windows (letters) with the front app's active window, its result, and the
// snapshot currentSnapshot gives right after over the same live view.
struct Step {
    double t;
    Op op;
    char window;              // the operation's argument, or 0
    std::string_view live;    // letters of the live windows
    char active;              // the active window, or 0 when unknown
    std::string_view result;  // a window letter, "nil", "true", "false" or "-"
    std::string_view snapshot;
};

std::string optionalLetter(const std::optional<OVRailWindowItem>& item) {
    return item ? test::railLetter(item->id) : "nil";
}

std::string run(State& state, const Step& step, const State::LiveWindows& live) {
    const std::string id = step.window ? railID(step.window) : "";
    const MonotonicTime t = at(step.t);
    switch (step.op) {
        case Op::externalFocus: state.recordExternalFocus(id, t); return "-";
        case Op::focus: return optionalLetter(state.focus(id, t, live));
        case Op::fastFocusLocked: return optionalLetter(state.fastFocusInLockedRail(id, t));
        case Op::fastFocusRecent: return optionalLetter(state.fastFocusFromRecentUnlockedSnapshot(id, t, 20s));
        case Op::recordSnapshot: state.recordUnlockedSnapshot(state.currentSnapshot(t, live).items, t); return "-";
        case Op::remove: return state.removeWindow(id) ? "true" : "false";
        case Op::isLocked: return state.isRailLocked(t) ? "true" : "false";
        case Op::activeID: return state.currentActiveID() ? test::railLetter(*state.currentActiveID()) : "nil";
    }
    return "?";
}

TEST(OVLinearWindowRailStateTest, ScriptedSession) {
    using enum Op;
    const Step steps[] = {
        // Two windows come to the front outside the rail: history [B, C].
        {90, externalFocus, 'C', "ABCD", 'C', "-", "C* A B D"},
        {95, externalFocus, 'B', "ABCD", 'B', "-", "B* C A D"},
        // Focusing A locks a fresh recency order (no unlocked order was shown).
        {100, focus, 'A', "ABCD", 0, "A", "[B C A* D]"},
        {114.9, isLocked, 0, "ABCD", 0, "true", "[B C A* D]"},
        {99, isLocked, 0, "ABCD", 0, "false", "A* B C D"},
        // Run out: history [B, C], A selected last, C active.
        {115, isLocked, 0, "ABCD", 'C', "false", "C* A B D"},
        {116, fastFocusLocked, 'B', "ABCD", 'C', "nil", "C* A B D"},
        {116, activeID, 0, "ABCD", 'C', "A", "C* A B D"},
        // The order shown is remembered; a focus from it locks it as it was.
        {117, recordSnapshot, 0, "ABCD", 'C', "-", "C* A B D"},
        {118, fastFocusRecent, 'B', "ABCD", 'C', "B", "[C A B* D]"},
        // Inside the lock a new window joins at the tail.
        {120, focus, 'E', "ABCDE", 0, "E", "[C A B D E*]"},
        // Closing A (before the cursor) keeps the cursor on E; closing E,
        // the last item, moves it onto D.
        {121, remove, 'A', "BCDE", 0, "true", "[C B D E*]"},
        {122, remove, 'E', "BCD", 0, "true", "[C B D*]"},
        {122, activeID, 0, "BCD", 0, "D", "[C B D*]"},
        // C comes to the front from outside while the lock still holds.
        {124, externalFocus, 'C', "BCD", 'C', "-", "C* B D"},
        {124, isLocked, 0, "BCD", 'C', "false", "C* B D"},
        {125, remove, 'I', "BCD", 'C', "false", "C* B D"},
        {126, focus, 'I', "BCD", 'C', "nil", "C* B D"},
        // An unlocked focus freezes the order shown a moment ago, new E last.
        {130, recordSnapshot, 0, "BCD", 'C', "-", "C* B D"},
        {131, focus, 'D', "BCDE", 'C', "D", "[C B D* E]"},
    };

    State state(15s);
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message()
                     << "t=" << step.t << " " << static_cast<int>(step.op) << " " << (step.window ? step.window : '-'));
        const auto live = railWindows(step.live);
        const std::string active = step.active ? railID(step.active) : "";
        const State::LiveWindows view{
            .windows = live,
            .activeWindowID = step.active ? std::optional<std::string_view>(active) : std::nullopt,
        };
        const State before = state;
        EXPECT_EQ(run(state, step, view), step.result);
        if (step.result == "nil" || step.op == Op::isLocked || step.op == Op::activeID) {
            EXPECT_EQ(state, before);
        }

        const State beforeSnapshot = state;
        EXPECT_EQ(railLetters(state.currentSnapshot(at(step.t), view)), step.snapshot);
        EXPECT_EQ(state, beforeSnapshot);
    }
    EXPECT_EQ(state.mruIDs(), (std::vector<std::string>{railID('C'), railID('B')}));
    EXPECT_EQ(state.lastMutationTime(), at(131));
}

TEST(OVLinearWindowRailStateTest, HistoryKeepsTheSixtyFourMostRecentOnce) {
    State state(15s);
    for (int i = 0; i < 65; ++i) state.recordExternalFocus("id" + std::to_string(i), at(i));
    ASSERT_EQ(state.mruIDs().size(), 64u);
    EXPECT_EQ(state.mruIDs().front(), "id64");
    EXPECT_EQ(state.mruIDs().back(), "id1");

    state.recordExternalFocus("id30", at(70));
    EXPECT_EQ(state.mruIDs().size(), 64u);
    EXPECT_EQ(state.mruIDs()[0], "id30");
    EXPECT_EQ(std::count(state.mruIDs().begin(), state.mruIDs().end(), "id30"), 1);

    const State before = state;
    state.recordExternalFocus("", at(80));
    EXPECT_EQ(state, before);
    state.recordExternalFocus("id2", at(60));  // an older time never turns the mutation time back
    EXPECT_EQ(state.lastMutationTime(), at(70));
}

// Locks a rail of the given letters with the cursor on `cursor`, all at t = 100.
State lockedOn(std::string_view letters, char cursor) {
    State state(15s);
    const auto live = railWindows(letters);
    state.recordUnlockedSnapshot(live, at(100));
    EXPECT_TRUE(state.fastFocusFromRecentUnlockedSnapshot(railID(cursor), at(100), 20s));
    return state;
}

TEST(OVLinearWindowRailStateTest, RemovalKeepsTheCursorOnItsItem) {
    struct Case {
        char cursor;
        char removed;
        std::string_view rail;  // after the removal, cursor marked
        std::string_view selected;
    };
    const Case cases[] = {
        {'C', 'A', "B C*", "C"},
        {'C', 'C', "A B*", "B"},
        {'A', 'B', "A* C", "A"},
        {'A', 'A', "B* C", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cursor " << c.cursor << ", remove " << c.removed);
        State state = lockedOn("ABC", c.cursor);
        EXPECT_TRUE(state.removeWindow(railID(c.removed)));
        EXPECT_EQ(railLetters(state.lockedRail(), state.cursorIndex()), c.rail);
        EXPECT_EQ(test::railLetter(state.lastSelectedID().value_or("nil")), c.selected);
        EXPECT_TRUE(state.isRailLocked(at(101)));
    }

    State single = lockedOn("A", 'A');
    EXPECT_TRUE(single.removeWindow(railID('A')));
    EXPECT_TRUE(single.lockedRail().empty());
    EXPECT_EQ(single.cursorIndex(), 0);
    EXPECT_FALSE(single.isLocked());
    EXPECT_EQ(single.lastSelectedID(), std::nullopt);  // the history is empty

    State state = lockedOn("ABC", 'B');
    EXPECT_FALSE(state.removeWindow(railID('Z')));
    EXPECT_FALSE(state.removeWindow(""));
}

TEST(OVLinearWindowRailStateTest, RemovingTheSelectedWindowOutsideTheRail) {
    State state(15s);
    state.recordExternalFocus(railID('A'), at(1));
    state.recordExternalFocus(railID('B'), at(2));
    EXPECT_TRUE(state.removeWindow(railID('B')));
    EXPECT_EQ(state.lastSelectedID(), railID('A'));
    EXPECT_EQ(state.mruIDs(), std::vector<std::string>{railID('A')});
    EXPECT_TRUE(state.removeWindow(railID('A')));
    EXPECT_EQ(state.lastSelectedID(), std::nullopt);
}

TEST(OVLinearWindowRailStateTest, LockedRailOverWindowsOfOtherAppsGivesTheLiveOrder) {
    State state = lockedOn("ABC", 'B');
    const auto live = railWindows("DE");
    EXPECT_EQ(railLetters(state.currentSnapshot(at(101), {.windows = live})), "[D* E]");
    EXPECT_EQ(railLetters(state.currentSnapshot(at(101), {})), "");
    EXPECT_EQ(state.currentSnapshot(at(101), {}), OVRailSnapshot{});
}

TEST(OVLinearWindowRailStateTest, RecentUnlockedSnapshotFindsTheFrontWindow) {
    State state(15s);
    auto items = railWindows("ABC");
    items.push_back(railWindow('D'));
    items.back().pid = railWindow('B').pid;  // B and D belong to one app
    state.recordUnlockedSnapshot(items, at(50));

    struct Case {
        double t;
        std::optional<int32_t> frontPID;
        std::optional<int64_t> frontWindowNumber;
        std::optional<int64_t> expected;
    };
    const int32_t pidB = railWindow('B').pid;
    const Case cases[] = {
        {50, std::nullopt, std::nullopt, 0},
        {51, 0, 4, 0},
        {51, pidB, 4, 3},
        {51, pidB, std::nullopt, 1},
        {51, pidB, 99, 1},
        {51, 999, std::nullopt, std::nullopt},
        {49.9, std::nullopt, std::nullopt, std::nullopt},  // recorded later than now
        {60, std::nullopt, std::nullopt, std::nullopt},    // 10 s old: too old
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "t=" << c.t << " pid " << c.frontPID.value_or(-1));
        const auto snapshot = state.recentUnlockedSnapshot(at(c.t), c.frontPID, c.frontWindowNumber, 10s);
        ASSERT_EQ(snapshot.has_value(), c.expected.has_value());
        if (!snapshot) continue;
        EXPECT_EQ(snapshot->activeIndex, *c.expected);
        EXPECT_FALSE(snapshot->locked);
        EXPECT_EQ(snapshot->items, items);
    }

    EXPECT_TRUE(state.fastFocusFromRecentUnlockedSnapshot(railID('C'), at(52), 10s));
    EXPECT_FALSE(state.recentUnlockedSnapshot(at(53), std::nullopt, std::nullopt, 10s));  // locked now
    EXPECT_EQ(state.fastLockedSnapshot(at(53), std::nullopt)->activeIndex, 2);
    EXPECT_TRUE(state.fastLockedSnapshot(at(53), 1500ms));
    EXPECT_FALSE(state.fastLockedSnapshot(at(53.5), 1500ms));
    EXPECT_EQ(state.lockedActivePID(at(53)), railWindow('C').pid);
    EXPECT_EQ(state.lockedActivePID(at(67)), std::nullopt);
    state.recordUnlockedSnapshot(railWindows("A"), at(53));  // a locked rail keeps the remembered order
    EXPECT_EQ(state.lastUnlockedSnapshot(), items);
}

TEST(OVLinearWindowRailStateTest, DuplicateLiveIDsUseTheFirstWindow) {
    State state(15s);
    auto live = railWindows("AB");
    live.push_back(railWindow('A'));
    live.back().title = "Second A";
    const State::LiveWindows view{.windows = live};
    EXPECT_EQ(railLetters(state.currentSnapshot(at(1), view)), "A* B");
    const auto focused = state.focus(railID('A'), at(1), view);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, "Title A");
    EXPECT_EQ(railLetters(state.currentSnapshot(at(2), view)), "[A* B]");
    EXPECT_EQ(state.currentSnapshot(at(2), view).items[0].title, "Title A");
}

}  // namespace
}  // namespace orvane
