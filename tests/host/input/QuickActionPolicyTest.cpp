#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "host/input/LiveResizePolicy.h"
#include "host/input/QuickActionPolicy.h"

namespace orvane::testing {
namespace {

using Arrangement = QuickActionPolicy::Arrangement;

TEST(QuickActionPolicyTest, ShortcutsOfTheKeyActions) {
    struct Case {
        QuickMacAction action;
        uint16_t key;
        uint64_t flags;
    };
    const Case cases[] = {
        {QuickMacAction::paste, 9, 0x100000},
        {QuickMacAction::escape, 53, 0},
        {QuickMacAction::redo, 6, 0x120000},
        {QuickMacAction::screenshot, 21, 0x120000},
        {QuickMacAction::nextTab, 30, 0x120000},
        {QuickMacAction::spaceSwitchLeft, 123, 0x40000},
        {QuickMacAction::showDesktop, 103, 0},
        {QuickMacAction::missionControl, 126, 0x40000},
        {QuickMacAction::toggleFullScreen, 3, 0x140000},
        {QuickMacAction::minimizeWindow, 46, 0x100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        EXPECT_EQ(QuickActionPolicy::shortcut(c.action), (QuickActionPolicy::Shortcut{c.key, c.flags}));
    }
    EXPECT_FALSE(QuickActionPolicy::shortcut(QuickMacAction::tileWindowLeft));
    EXPECT_FALSE(QuickActionPolicy::shortcut(QuickMacAction::switchWindowNext));
}

TEST(QuickActionPolicyTest, ArrangedFrames) {
    struct Case {
        const char* what;
        Arrangement arrangement;
        Rect bounds;
        Rect frame;
    };
    const Case cases[] = {
        {"left half", Arrangement::left, {0, 0, 1512, 982}, {0, 30, 756, 952}},
        {"centred", Arrangement::centre, {0, 0, 1512, 982}, {166, 116, 1179, 780}},
        {"maximised", Arrangement::maximize, {0, 0, 1512, 982}, {0, 30, 1512, 952}},
        {"odd width left", Arrangement::left, {0, 0, 1001, 700}, {0, 30, 500, 670}},
        {"odd width right", Arrangement::right, {0, 0, 1001, 700}, {500, 30, 501, 670}},
        {"tiny target", Arrangement::maximize, {10, 20, 200, 100}, {10, 50, 320, 240}},
        {"second display", Arrangement::right, {1920, 0, 1280, 800}, {2560, 30, 640, 770}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QuickActionPolicy::arrangedFrame(c.arrangement, c.bounds), c.frame);
    }
}

TEST(QuickActionPolicyTest, SwitchTargetByWindowNumber) {
    const std::vector<uint32_t> frontToBack{40, 12, 77};
    EXPECT_EQ(QuickActionPolicy::switchTarget(frontToBack, false), 77u);
    EXPECT_EQ(QuickActionPolicy::switchTarget(frontToBack, true), 12u);
    const std::vector<uint32_t> lastByNumber{77, 12, 40};
    EXPECT_EQ(QuickActionPolicy::switchTarget(lastByNumber, false), 12u);  // wraps
    EXPECT_FALSE(QuickActionPolicy::switchTarget(std::vector<uint32_t>{40}, false));
}

TEST(QuickActionPolicyTest, ShareOfAWindowInsideTheTarget) {
    const Rect target{0, 0, 1000, 1000};
    EXPECT_TRUE(QuickActionPolicy::coversShare({0, 0, 100, 100}, target, 0.45));
    EXPECT_TRUE(QuickActionPolicy::coversShare({-110, 0, 200, 100}, target, 0.45));   // 45 %
    EXPECT_FALSE(QuickActionPolicy::coversShare({-111, 0, 200, 100}, target, 0.45));  // 44.5 %
    EXPECT_FALSE(QuickActionPolicy::coversShare({1000, 0, 100, 100}, target, 0.0));   // touching only
}

// ---- live manipulation -------------------------------------------------------------------------------

using Taken = LiveResizePolicy::Taken;

TEST(LiveResizePolicyTest, DeltasAddUpWithinTheirLimits) {
    EXPECT_EQ(LiveResizePolicy::addDelta(9990, 50), 10000);
    EXPECT_EQ(LiveResizePolicy::addDelta(0, -1e9), -10000);
    EXPECT_EQ(LiveResizePolicy::addDelta(5, std::numeric_limits<double>::quiet_NaN()), 5);
    EXPECT_DOUBLE_EQ(LiveResizePolicy::addScale(1, 5), 2.8);
    EXPECT_DOUBLE_EQ(LiveResizePolicy::addScale(2, 2), 2.8);
    EXPECT_DOUBLE_EQ(LiveResizePolicy::addScale(0.5, 0.1), 0.35);
    EXPECT_DOUBLE_EQ(LiveResizePolicy::addScale(1.5, 1.0004), 1.5);  // dead band
    EXPECT_DOUBLE_EQ(LiveResizePolicy::addScale(1.5, 0), 1.5);
    EXPECT_DOUBLE_EQ(LiveResizePolicy::addScale(1.5, -2), 1.5);
}

TEST(LiveResizePolicyTest, TheWorkerTakesOnlyWhatCounts) {
    struct Case {
        const char* what;
        LiveResizePolicy::Pending pending;
        bool canMove, canResize;
        std::optional<Taken> taken;
    };
    const Case cases[] = {
        {"small resize stays pending", {.dw = 0.2, .dh = 0.1}, true, true, std::nullopt},
        {"resize at the threshold", {.dw = 0.25}, true, true, Taken{.dw = 0.25, .resize = true}},
        {"move without canMove", {.moveDX = 10}, false, true, std::nullopt},
        {"scale without canResize", {.moveDX = 10, .scale = 1.5}, true, false, Taken{.mx = 10, .move = true}},
        {"scale in the dead band", {.scale = 1.0004}, true, true, std::nullopt},
        {"all three",
         {.dw = 1, .dh = 2, .moveDX = 3, .moveDY = 4, .scale = 1.5},
         true,
         true,
         Taken{.dw = 1, .dh = 2, .mx = 3, .my = 4, .scale = 1.5, .resize = true, .move = true, .scaled = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LiveResizePolicy::take(c.pending, c.canMove, c.canResize), c.taken);
    }
}

TEST(LiveResizePolicyTest, NextFrames) {
    const Rect visible{0, 25, 1512, 887};
    const Rect window{100, 100, 800, 600};
    struct Case {
        const char* what;
        Rect rect;
        Taken taken;
        bool canMove;
        Rect expected;
    };
    const Case cases[] = {
        {"plain move", window, {.mx = 300, .my = 120, .move = true}, true, {400, 220, 800, 600}},
        {"move rounds halves away", window, {.mx = 0.5, .my = -0.5, .move = true}, true, {101, 100, 800, 600}},
        {"far left keeps 120 visible", window, {.mx = -5000, .move = true}, true, {-680, 100, 800, 600}},
        {"far right keeps 120 visible", window, {.mx = 5000, .move = true}, true, {1392, 100, 800, 600}},
        {"far down keeps the top 48 above the bottom", window, {.my = 5000, .move = true}, true, {100, 864, 800, 600}},
        {"never above the visible top", window, {.my = -5000, .move = true}, true, {100, 25, 800, 600}},
        {"scale about the centre", window, {.scale = 0.5, .scaled = true}, true, {300, 250, 400, 300}},
        {"scale floors at 240 x 160", window, {.scale = 0.1, .scaled = true}, true, {380, 320, 240, 160}},
        {"scale caps at the visible size and stays inside",
         window,
         {.scale = 2.8, .scaled = true},
         true,
         {0, 25, 1512, 887}},
        {"scale without canMove keeps the origin", window, {.scale = 0.5, .scaled = true}, false, {100, 100, 400, 300}},
        {"resize inside the visible frame",
         {1000, 100, 400, 300},
         {.dw = 300, .dh = 10, .resize = true},
         true,
         {812, 100, 700, 310}},
        {"resize without canMove leaves the origin",
         {1000, 100, 400, 300},
         {.dw = 300, .resize = true},
         false,
         {1000, 100, 700, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LiveResizePolicy::nextFrame(c.rect, visible, c.taken, c.canMove), c.expected);
    }
}

TEST(LiveResizePolicyTest, RoundingRemaindersCarryOverButClampsDoNot) {
    const Rect rect{100, 100, 800, 600};
    const Taken move{.mx = 0.625, .my = 0.25, .move = true};
    EXPECT_EQ(LiveResizePolicy::moveRemainder(rect, move, {101, 100, 800, 600}), (Point{-0.375, 0.25}));
    EXPECT_EQ(LiveResizePolicy::moveRemainder(rect, {.mx = -5000, .move = true}, {-680, 100, 800, 600}), (Point{}));
    EXPECT_EQ(LiveResizePolicy::moveRemainder(rect, {.mx = 0.4, .scale = 1.2, .move = true, .scaled = true},
                                              {20, 40, 960, 720}),
              (Point{}));
}

TEST(LiveResizePolicyTest, WriteOrder) {
    using Writes = LiveResizePolicy::Writes;
    const Rect visible{0, 25, 1512, 887};
    struct Case {
        const char* what;
        Rect from, to;
        bool canMove;
        Writes writes;
    };
    const Case cases[] = {
        {"under half a point", {100, 100, 800, 600}, {100.4, 100, 800.4, 600}, true, Writes::none},
        {"move only", {100, 100, 800, 600}, {110, 100, 800, 600}, true, Writes::position},
        {"move not allowed", {100, 100, 800, 600}, {110, 100, 820, 600}, false, Writes::size},
        {"growing near the right edge: position first",
         {1000, 100, 400, 300},
         {812, 100, 700, 300},
         true,
         Writes::positionThenSize},
        {"shrinking: size first", {100, 100, 800, 600}, {300, 250, 400, 300}, true, Writes::sizeThenPosition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LiveResizePolicy::writeOrder(c.from, c.to, visible, c.canMove), c.writes);
    }
}

TEST(LiveResizePolicyTest, VisibleFrameOfTheScreenHoldingTheWindow) {
    // The framework's frames: origin bottom left of the main screen.
    const std::vector<ScreenDescription> screens = {
        {.frame = {0, 0, 1512, 982}, .visibleFrame = {0, 70, 1512, 887}},
        {.frame = {1512, 182, 1280, 800}, .visibleFrame = {1512, 182, 1280, 775}},
    };
    EXPECT_EQ(LiveResizePolicy::screenVisibleFrame(screens, {100, 100, 400, 300}), (Rect{0, 25, 1512, 887}));
    EXPECT_EQ(LiveResizePolicy::screenVisibleFrame(screens, {1600, 100, 400, 300}), (Rect{1512, 25, 1280, 775}));
    // Centre off every screen: the one it overlaps most.
    EXPECT_EQ(LiveResizePolicy::screenVisibleFrame(screens, {1400, -500, 600, 560}), (Rect{1512, 25, 1280, 775}));
    EXPECT_FALSE(LiveResizePolicy::screenVisibleFrame({}, {0, 0, 10, 10}));
    EXPECT_EQ(LiveResizePolicy::fallbackVisibleFrame({0, 0, 300, 150}), (Rect{0, 26, 300, 180}));
}

}  // namespace
}  // namespace orvane::testing
