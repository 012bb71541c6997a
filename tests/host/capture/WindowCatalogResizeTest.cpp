#include <gtest/gtest.h>

#include <vector>

#include "host/capture/WindowCatalog.h"
#include "support/CaptureTestBed.h"

namespace orvane {
namespace window_catalog_resize_test {
namespace {

using namespace std::chrono_literals;
using test::CaptureTestBed;
using test::Latch;
using test::sceneDisplay;

constexpr int32_t hostPid = 100, terminalPid = 201;
const Rect usable1440x900{8, 32, 1424, 820};

TEST(WindowCatalogFitTest, FittedSizesOnA1440By900Display) {
    struct Case {
        Size requested, fitted;
    };
    const Case cases[] = {
        {{3000, 2000}, {1156, 770}},                             // halved, then scaled by 0.7708
        {{320, 240}, {420, 315}},                                // grown to 420 wide
        {{1000, 700}, {1000, 700}},  {{400, 1000}, {308, 770}},  // the 320 floor applies before halving, not after
        {{100, 100}, {420, 315}},                                // floored to 320 × 240 first
        {{300, 760}, {324, 770}},                                // growth stops at 94 % of the usable height
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.requested.width << "x" << c.requested.height);
        EXPECT_EQ(WindowCatalog::fittedSize(c.requested.width, c.requested.height, usable1440x900), c.fitted);
    }
}

TEST(WindowCatalogFitTest, UsableAreaIsTheDisplayUnderTheCentreLessItsMargins) {
    const std::vector<Rect> displays = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}, {-300, 0, 300, 200}};
    const Rect main = displays[0];
    EXPECT_EQ(WindowCatalog::usableArea(displays, main, {100, 100, 400, 300}), usable1440x900);
    EXPECT_EQ(WindowCatalog::usableArea(displays, main, {1500, 100, 400, 300}), (Rect{1448, 32, 1904, 1000}));
    EXPECT_EQ(WindowCatalog::usableArea(displays, main, {5000, 5000, 10, 10}), usable1440x900);  // under none
    EXPECT_EQ(WindowCatalog::usableArea(displays, main, {-250, 10, 100, 100}), (Rect{-292, 32, 400, 300}));
}

TEST(WindowCatalogFitTest, OriginMovesJustEnoughToKeepTheWindowInside) {
    EXPECT_EQ(WindowCatalog::fittedOrigin({1300, 800}, {1156, 770}, usable1440x900), (Point{276, 82}));
    EXPECT_EQ(WindowCatalog::fittedOrigin({100, 100}, {420, 315}, usable1440x900), (Point{100, 100}));
    EXPECT_EQ(WindowCatalog::fittedOrigin({-50, 0}, {420, 315}, usable1440x900), (Point{8, 32}));
    EXPECT_EQ(WindowCatalog::fittedOrigin({0, 0}, {2000, 1000}, usable1440x900), (Point{8, 32}));
}

DesktopScene resizeScene() {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {sceneDisplay(1, {0, 0, 1440, 900}, 2880, 1800, 60, true)};
    scene.apps = {{.pid = hostPid, .bundleID = "com.example.host", .name = "Host"},
                  {.pid = terminalPid, .bundleID = "com.apple.Terminal", .name = "Terminal"}};
    scene.windows = {{.number = 22, .ownerPid = terminalPid, .bounds = {100, 100, 600, 400}, .title = "logs"},
                     {.number = 21, .ownerPid = terminalPid, .bounds = {100, 100, 600, 400}, .title = "zsh"},
                     {.number = 5, .ownerPid = hostPid, .bounds = {200, 200, 480, 360}, .title = "Host"}};
    return scene;
}

class WindowCatalogResizeTest : public ::testing::Test {
  protected:
    // Starts a resize and returns its latch; the result comes as time is advanced.
    std::shared_ptr<Latch<std::optional<Rect>>> resize(uint32_t windowID, int64_t width, int64_t height,
                                                       bool focus = false) {
        auto latch = std::make_shared<Latch<std::optional<Rect>>>();
        catalog->resizeAndFocusWindow({windowID, width, height, focus}, latch->sink());
        return latch;
    }

    CaptureTestBed bed{resizeScene()};
    std::shared_ptr<WindowCatalog> catalog = WindowCatalog::create(
        {bed.runtime, bed.capture, bed.desktop.windowServer, bed.desktop.workspace, bed.desktop.accessibility});
};

TEST_F(WindowCatalogResizeTest, ResizesFitTheDisplayAndAreReadAfterTheWait) {
    struct Case {
        int64_t width, height;
        Rect after;
    };
    const Case cases[] = {
        {3000, 2000, {100, 82, 1156, 770}},
        {320, 240, {100, 100, 420, 315}},
        {400, 1000, {100, 82, 308, 770}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        bed.model().moveWindow(21, {100, 100, 600, 400});
        auto latch = resize(21, c.width, c.height);
        bed.runtime.advance(49ms);
        EXPECT_FALSE(latch->value.has_value());
        bed.runtime.advance(1ms);
        ASSERT_TRUE(latch->value.has_value());
        EXPECT_EQ(*latch->value, c.after);
    }
    EXPECT_EQ(bed.model().window(22)->bounds, (Rect{100, 100, 600, 400}));  // matched by lookup, not geometry
}

TEST_F(WindowCatalogResizeTest, AnAppThatAppliesLateReportsItsOldBounds) {
    bed.model().setAccessibilityBehaviour(terminalPid, {.applyDelay = 80ms});
    auto latch = resize(21, 3000, 2000);
    bed.runtime.advance(50ms);
    ASSERT_TRUE(latch->value.has_value());
    EXPECT_EQ(*latch->value, (Rect{100, 100, 600, 400}));
    bed.runtime.advance(30ms);
    EXPECT_EQ(bed.model().window(21)->bounds, (Rect{100, 82, 1156, 770}));
}

TEST_F(WindowCatalogResizeTest, FocusActivatesRaisesAndMakesMainWithoutResizingAtWidthZero) {
    auto latch = resize(21, 0, 500, true);
    bed.runtime.advance(50ms);
    ASSERT_TRUE(latch->value.has_value());
    EXPECT_EQ(*latch->value, (Rect{100, 100, 600, 400}));
    EXPECT_EQ(bed.model().events(), (std::vector<DesktopEvent>{{DesktopEvent::Kind::activate, terminalPid, 0},
                                                               {DesktopEvent::Kind::raise, terminalPid, 21},
                                                               {DesktopEvent::Kind::setMain, terminalPid, 21}}));
    EXPECT_EQ(bed.model().windows().front().number, 21u);
}

TEST_F(WindowCatalogResizeTest, AnUnknownWindowGivesNoneAndActivatesNothing) {
    auto latch = resize(999, 800, 600, true);
    bed.runtime.runUntilIdle();
    ASSERT_TRUE(latch->value.has_value());
    EXPECT_FALSE(latch->value->has_value());
    EXPECT_TRUE(bed.model().events().empty());
}

TEST_F(WindowCatalogResizeTest, WithoutTrustOrForTheHostsOwnWindowNothingIsDriven) {
    bed.model().setAccessibilityTrusted(false);
    auto untrusted = resize(21, 800, 600);
    bed.runtime.runUntilIdle();  // answered at once, no settle wait
    ASSERT_TRUE(untrusted->value.has_value());
    EXPECT_EQ(*untrusted->value, (Rect{100, 100, 600, 400}));

    bed.model().setAccessibilityTrusted(true);
    auto own = resize(5, 800, 600);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(own->value, std::optional<Rect>(Rect{200, 200, 480, 360}));

    // From the main queue the host may drive its own window.
    auto fromMain = std::make_shared<Latch<std::optional<Rect>>>();
    bed.runtime.mainQueue()->async([&] { catalog->resizeAndFocusWindow({5, 800, 600, false}, fromMain->sink()); });
    bed.runtime.advance(50ms);
    EXPECT_EQ(fromMain->value, std::optional<Rect>(Rect{200, 200, 800, 600}));
}

TEST_F(WindowCatalogResizeTest, WithoutTheWindowLookupATitleMatchPicksTheElement) {
    bed.model().setAccessibilityWindowLookup(false);
    // Windows 22 and 21 share their frame; 22 is first, but 21's title matches.
    auto latch = resize(21, 320, 240);
    bed.runtime.advance(50ms);
    EXPECT_EQ(latch->value, std::optional<Rect>(Rect{100, 100, 420, 315}));
    EXPECT_EQ(bed.model().window(22)->bounds, (Rect{100, 100, 600, 400}));

    const std::vector<AccessibilityElement> none;
    EXPECT_FALSE(WindowCatalog::matchAccessibilityWindow(*bed.desktop.accessibility, none, 21, {}).has_value());
}

}  // namespace
}  // namespace window_catalog_resize_test
}  // namespace orvane
