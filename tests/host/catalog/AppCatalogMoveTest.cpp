#include <gtest/gtest.h>

#include "support/CatalogTestBed.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::CatalogTestBed;
using testing::terminalPid;
using testing::terminalWindow;

MoveWindowRequest moveTerminal() {
    return {.windowID = terminalWindow,
            .pid = terminalPid,
            .bundleID = "com.apple.Terminal",
            .targetBounds = {1920, 0, 1600, 1030}};
}

TEST(AppCatalogMoveTest, AWindowKeepsItsSizeCentredOnTheStageAndIsRecordedAsSpawned) {
    CatalogTestBed bed;
    bed.desktop.model->moveWindow(terminalWindow, {420, 240, 1000, 700});
    ASSERT_TRUE(bed.move(moveTerminal()));
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{2220, 180, 1000, 700}));

    const auto state = bed.catalog->debugState();
    ASSERT_EQ(state.movedWindows.size(), 1u);
    EXPECT_EQ(state.movedWindows[0], (StagedWindowRecord{.windowID = terminalWindow,
                                                         .pid = terminalPid,
                                                         .bundleID = "com.apple.Terminal",
                                                         .x = 420,
                                                         .y = 160,  // kept 40 points above the bottom
                                                         .width = 1000,
                                                         .height = 700,
                                                         .isSpawned = true}));
    auto file = bed.fileText(bed.stagedFile());
    ASSERT_TRUE(file);
    auto listed =
        CatalogFiles::decodeStagedWindows(ByteView(reinterpret_cast<const uint8_t*>(file->data()), file->size()));
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, state.movedWindows);
}

TEST(AppCatalogMoveTest, ANarrowWindowFillsTheStage) {
    CatalogTestBed bed;
    bed.desktop.model->moveWindow(terminalWindow, {420, 240, 170, 500});
    ASSERT_TRUE(bed.move(moveTerminal()));
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{1920, 30, 1600, 1000}));
}

TEST(AppCatalogMoveTest, RefusedWithoutTrustOrWithASmallDisplay) {
    CatalogTestBed bed;
    auto request = moveTerminal();
    request.targetBounds = {1920, 0, 299, 1000};
    EXPECT_FALSE(bed.move(request));
    bed.desktop.model->setAccessibilityTrusted(false);
    EXPECT_FALSE(bed.move(moveTerminal()));
    EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
}

TEST(AppCatalogMoveTest, ASoleWindowOfAnotherNumberIsNotTakenForTheGoneOne) {
    CatalogTestBed bed;
    auto request = moveTerminal();
    request.windowID = 999;  // closed meanwhile; Terminal's one window is another
    EXPECT_FALSE(bed.move(request));
    EXPECT_EQ(bed.bounds(terminalWindow), (Rect{420, 240, 900, 560}));
    EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
}

// The app keeps the window at least 2841 points wide: centred at x 2270 for
// its 900 points, 1250 of them (44 %) lie on the display.
void clampTerminalTo44Percent(CatalogTestBed& bed) {
    bed.desktop.model->setAccessibilityBehaviour(terminalPid, {.minSize = Size{2841, 300}});
}

TEST(AppCatalogMoveTest, AWindowThatStaysMostlyOffTheDisplayIsTriedTwiceAndSentBack) {
    CatalogTestBed bed;
    clampTerminalTo44Percent(bed);
    std::optional<bool> moved;
    const auto start = bed.runtime.clock().monotonicNs();
    bed.catalog->moveExistingWindowToVirtualDisplay(moveTerminal(), [&](bool result) { moved = result; });
    for (int step = 0; step < 200 && !moved; ++step) bed.advance(5ms);
    ASSERT_EQ(moved, false);
    // 40 + 60 + 60 ms per attempt, 80 ms between them.
    EXPECT_EQ(std::chrono::nanoseconds(bed.runtime.clock().monotonicNs() - start), 400ms);
    size_t activated = 0;
    for (const auto& event : bed.desktop.model->events()) activated += event.kind == DesktopEvent::Kind::activate;
    EXPECT_EQ(activated, 2u);
    // A window the catalog had not held before goes back to the frame it
    // was remembered with, and is forgotten.
    EXPECT_EQ(bed.bounds(terminalWindow).origin(), (Point{420, 240}));
    EXPECT_TRUE(bed.catalog->debugState().movedWindows.empty());
    bed.runtime.runUntilIdle();
    EXPECT_FALSE(bed.fileText(bed.stagedFile()));
}

TEST(AppCatalogMoveTest, AFailedMoveKeepsARecordThatExistedBefore) {
    CatalogTestBed bed;
    bed.catalog->rememberMovedWindow(terminalWindow, terminalPid, "com.apple.Terminal", {100, 100, 800, 500}, false);
    clampTerminalTo44Percent(bed);
    EXPECT_FALSE(bed.move(moveTerminal()));
    const auto moved = bed.catalog->debugState().movedWindows;
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].x, 100);
    EXPECT_EQ(moved[0].isSpawned, false);
}

TEST(AppCatalogMoveTest, AWindowAlreadyMovedKeepsItsFirstFrameAndBecomesSpawned) {
    CatalogTestBed bed;
    bed.catalog->rememberMovedWindow(terminalWindow, 5, "com.example.old", {100, 100, 800, 500}, false);
    ASSERT_TRUE(bed.move(moveTerminal()));
    const auto moved = bed.catalog->debugState().movedWindows;
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ((Rect{moved[0].x, moved[0].y, moved[0].width, moved[0].height}), (Rect{100, 100, 800, 500}));
    EXPECT_EQ(moved[0].pid, terminalPid);
    EXPECT_EQ(moved[0].isSpawned, true);
}

}  // namespace
}  // namespace orvane
