#include "host/capture/VirtualDisplayWindowMagnet.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/catalog/support/RecordingAppCatalog.h"

namespace orvane {
namespace virtual_display_window_magnet_test {
namespace {

using namespace std::chrono_literals;

constexpr int32_t hostPid = 100, safariPid = 201, dockPid = 202, agentPid = 203;
constexpr uint32_t physicalDisplay = 1, virtualDisplay = 7;
// The stage: the app's area on the virtual display, right of the physical one.
constexpr Rect stage{1440, 0, 1920, 1080};

DesktopScene magnetScene() {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {{.displayID = physicalDisplay,
                       .bounds = {0, 0, 1440, 900},
                       .mode = {1440, 900, 2880, 1800, 60},
                       .isMain = true},
                      {.displayID = virtualDisplay, .bounds = stage, .mode = {1920, 1080, 3840, 2160, 60}}};
    scene.apps = {{.pid = hostPid, .bundleID = "com.vardel.orvane.mac"},
                  {.pid = safariPid, .bundleID = "com.apple.Safari"},
                  {.pid = dockPid, .bundleID = "com.apple.dock"},
                  {.pid = agentPid, .bundleID = "com.example.agent", .activationPolicy = ActivationPolicy::accessory}};
    scene.windows = {{.number = 10, .ownerPid = safariPid, .bounds = {1500, 50, 1200, 800}, .title = "Stage"},
                     {.number = 11, .ownerPid = safariPid, .bounds = {100, 100, 800, 600}, .title = "Old"}};
    return scene;
}

class VirtualDisplayWindowMagnetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        magnet->setOnWindowPulled([this] { pulledAt.push_back(elapsed()); });
        magnet->activate(virtualDisplay, stage);
    }

    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(runtime.clock().monotonicNs() - start));
    }
    // Advances virtual time to `when` since the test's start.
    void at(std::chrono::milliseconds when) { runtime.advance(when - elapsed()); }
    uint32_t open(Rect bounds, std::string title = "New", int32_t pid = safariPid, uint32_t number = 0) {
        return desktop.model->openWindow({.number = number, .ownerPid = pid, .bounds = bounds, .title = title});
    }
    std::vector<uint32_t> moved() const {
        std::vector<uint32_t> ids;
        for (const auto& request : catalog->moveRequests()) ids.push_back(request.windowID);
        return ids;
    }
    // A client's click: the watch starts once its queued step has run.
    void click(double duration = 4.5) {
        magnet->armWatchForNewWindow(duration);
        runtime.runUntilIdle();
    }
    // A fresh watch on the stage.
    void freshClick(double duration = 4.5) {
        magnet->deactivate();
        magnet->activate(virtualDisplay, stage);
        click(duration);
    }

    VirtualRuntime runtime;
    const uint64_t start = runtime.clock().monotonicNs();
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, magnetScene());
    std::shared_ptr<testing::RecordingAppCatalog> catalog = std::make_shared<testing::RecordingAppCatalog>(runtime);
    std::shared_ptr<VirtualDisplayWindowMagnet> magnet = VirtualDisplayWindowMagnet::create(
        {runtime, catalog, desktop.windowServer, desktop.workspace, desktop.accessibility});
    std::vector<std::chrono::milliseconds> pulledAt;
};

TEST_F(VirtualDisplayWindowMagnetTest, ANewWindowAfterAClickIsPulledOnTheNextTickAndReported) {
    std::vector<std::chrono::milliseconds> movedAt;
    catalog->setMoveAnswer([&](const MoveWindowRequest&) {
        movedAt.push_back(elapsed());
        return true;
    });
    catalog->setAnswerDelay(40ms);
    click();
    at(300ms);
    const uint32_t window = open({200, 200, 600, 400});
    const uint32_t front = open({300, 300, 600, 400}, "Second");  // opens in front of `window`
    at(319ms);
    EXPECT_TRUE(catalog->moveRequests().empty());
    at(320ms);
    ASSERT_EQ(catalog->moveRequests().size(), 2u);
    EXPECT_EQ(catalog->moveRequests()[0],
              (MoveWindowRequest{.windowID = front,
                                 .pid = safariPid,
                                 .bundleID = "com.apple.Safari",
                                 .targetBounds = {stage.x, stage.y, stage.width, stage.height}}));
    EXPECT_EQ(catalog->moveRequests()[1].windowID, window);
    EXPECT_EQ(movedAt, (std::vector{320ms, 320ms}));
    EXPECT_TRUE(pulledAt.empty());
    at(360ms);  // after the catalog's answer
    EXPECT_EQ(pulledAt, (std::vector{360ms, 360ms}));
    at(2s);
    EXPECT_EQ(catalog->moveRequests().size(), 2u);  // each is tried once
}

TEST_F(VirtualDisplayWindowMagnetTest, OnlyNewSizeableWindowsOfRegularAppsMostlyOffTheStageArePulled) {
    const struct {
        const char* name;
        Rect bounds;
        std::string title;
        int32_t pid;
        bool pulled;
    } cases[] = {
        {"44 % on the stage", {880, 100, 1000, 400}, "t", safariPid, true},
        {"45 % on the stage", {890, 100, 1000, 400}, "t", safariPid, false},
        {"179 wide", {100, 100, 179, 400}, "t", safariPid, false},
        {"119 high", {100, 100, 400, 119}, "t", safariPid, false},
        {"180 x 120", {100, 100, 180, 120}, "t", safariPid, true},
        {"untitled 1440 x 900 at (0, 0)", {0, 0, 1440, 900}, "", safariPid, false},
        {"titled 1440 x 900 at (0, 0)", {0, 0, 1440, 900}, "Title", safariPid, true},
        {"untitled 1440 x 900 at (0, 1)", {0, 1, 1440, 900}, "", safariPid, true},
        {"a title of spaces", {0, 0, 1440, 900}, "  ", safariPid, true},
        {"the host's own", {100, 100, 600, 400}, "t", hostPid, false},
        {"an excluded bundle", {100, 100, 600, 400}, "t", dockPid, false},
        {"an accessory app", {100, 100, 600, 400}, "t", agentPid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshClick();
        const auto before = catalog->moveRequests().size();
        const uint32_t window = open(c.bounds, c.title, c.pid);
        runtime.advance(200ms);
        EXPECT_EQ(catalog->moveRequests().size(), before + (c.pulled ? 1 : 0));
        desktop.model->closeWindow(window);
    }
}

TEST_F(VirtualDisplayWindowMagnetTest, AStageTooSmallOrWithoutADisplayOrTrustDoesNotWatch) {
    const struct {
        const char* name;
        uint32_t display;
        Rect bounds;
        bool trusted;
        bool pulled;
    } cases[] = {
        {"300 x 240", virtualDisplay, {1440, 0, 300, 240}, true, true},
        {"display 0", 0, stage, true, false},
        {"299 x 400", virtualDisplay, {1440, 0, 299, 400}, true, false},
        {"400 x 239", virtualDisplay, {1440, 0, 400, 239}, true, false},
        {"not trusted", virtualDisplay, stage, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.model->setAccessibilityTrusted(c.trusted);
        magnet->deactivate();
        magnet->activate(c.display, c.bounds);
        click();
        const auto before = catalog->moveRequests().size();
        const uint32_t window = open({100, 100, 600, 400});
        runtime.advance(200ms);
        EXPECT_EQ(catalog->moveRequests().size(), before + (c.pulled ? 1 : 0));
        desktop.model->closeWindow(window);
    }
}

TEST_F(VirtualDisplayWindowMagnetTest, TheWatchEndsAtTheClickPlusItsClampedDuration) {
    // Ticks fall every 160 ms after the click: the last one before the end
    // still pulls, a window after it is left where it is.
    const struct {
        double duration;
        std::chrono::milliseconds lastTick;
    } cases[] = {{4.5, 4480ms}, {0.2, 960ms}, {10, 4960ms}, {std::numeric_limits<double>::quiet_NaN(), 4960ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        freshClick(c.duration);
        const auto click = elapsed();
        at(click + c.lastTick - 10ms);
        const uint32_t inTime = open({100, 100, 600, 400});
        at(click + c.lastTick);
        EXPECT_EQ(catalog->moveRequests().size(), 1u);
        const uint32_t late = open({200, 200, 600, 400});
        at(click + 6s);
        EXPECT_EQ(moved(), std::vector<uint32_t>{inTime});
        desktop.model->closeWindow(inTime);
        desktop.model->closeWindow(late);
        magnet->deactivate();
        catalog = std::make_shared<testing::RecordingAppCatalog>(runtime);
        magnet = VirtualDisplayWindowMagnet::create(
            {runtime, catalog, desktop.windowServer, desktop.workspace, desktop.accessibility});
    }
}

TEST_F(VirtualDisplayWindowMagnetTest, APhysicalMouseMoveSeenByTheTapEndsTheWatchAtOnce) {
    // As the mouse fence does: physical moves and drags, not posted ones.
    auto tap =
        desktop.eventTaps->createListenOnlyTap({SystemEventType::mouseMoved, SystemEventType::leftMouseDragged},
                                               runtime.makeQueue("test.fence"), [this](const SystemEvent& event) {
                                                   if (!event.isSynthetic) magnet->notePhysicalHostActivity();
                                               });
    ASSERT_NE(tap, nullptr);

    click();
    at(100ms);
    desktop.eventPoster->post({.type = SystemEventType::mouseMoved, .location = {50, 50}});  // the client's own
    at(150ms);
    const uint32_t first = open({100, 100, 600, 400});
    at(200ms);
    EXPECT_EQ(moved(), std::vector<uint32_t>{first});

    desktop.model->physicalMouseMove({60, 60});
    at(250ms);
    open({200, 200, 600, 400});
    at(3s);
    EXPECT_EQ(moved(), std::vector<uint32_t>{first});

    // The next click starts a new watch.
    click();
    const uint32_t next = open({300, 300, 600, 400});
    runtime.advance(200ms);
    EXPECT_EQ(moved(), (std::vector<uint32_t>{first, next}));
}

TEST_F(VirtualDisplayWindowMagnetTest, ArmingAgainKeepsTheBaselineSoAWindowThatGrowsIsPulled) {
    click();
    at(100ms);
    const uint32_t small = open({100, 100, 170, 100});
    at(1000ms);
    EXPECT_TRUE(moved().empty());
    magnet->armWatchForNewWindow(4.5);  // a second click while watching
    at(1100ms);
    desktop.model->moveWindow(small, {100, 100, 180, 120});
    at(1300ms);
    EXPECT_EQ(moved(), std::vector<uint32_t>{small});

    // A click after the watch ended takes a new baseline: a window present then stays.
    const uint32_t tiny = open({400, 400, 100, 100});
    at(7000ms);
    click();
    at(7100ms);
    desktop.model->moveWindow(tiny, {400, 400, 600, 400});
    at(8000ms);
    EXPECT_EQ(moved(), std::vector<uint32_t>{small});
}

TEST_F(VirtualDisplayWindowMagnetTest, APulledOrRefusedWindowIsLeftAloneUntilDeactivate) {
    catalog->refuseMoves();
    click();
    const uint32_t window = open({100, 100, 600, 400});
    at(200ms);
    EXPECT_EQ(moved(), std::vector<uint32_t>{window});
    EXPECT_TRUE(pulledAt.empty());  // refused: nothing to report

    // Hidden while the stage changes, so a new baseline does not hold it.
    desktop.model->setWindowOnScreen(window, false);
    magnet->activate(virtualDisplay, {1440, 0, 1000, 800});
    click();
    desktop.model->setWindowOnScreen(window, true);
    at(2s);
    EXPECT_EQ(moved(), std::vector<uint32_t>{window});

    desktop.model->setWindowOnScreen(window, false);
    magnet->deactivate();
    magnet->activate(virtualDisplay, stage);
    click();
    desktop.model->setWindowOnScreen(window, true);
    at(3s);
    EXPECT_EQ(moved(), (std::vector<uint32_t>{window, window}));
}

TEST_F(VirtualDisplayWindowMagnetTest, AWindowNotedAsManagedBeforeItAppearsIsNeverPulled) {
    magnet->noteWindowAlreadyManaged(500);
    click();
    open({100, 100, 600, 400}, "Placed", safariPid, 500);
    const uint32_t other = open({200, 200, 600, 400});
    at(1s);
    EXPECT_EQ(moved(), std::vector<uint32_t>{other});
}

TEST_F(VirtualDisplayWindowMagnetTest, CancelAndDeactivateEndAWatchAndAGoneMagnetDoesNothing) {
    click();
    at(100ms);
    magnet->cancelPendingWatch();
    open({100, 100, 600, 400});
    at(1s);
    EXPECT_TRUE(moved().empty());

    click();
    magnet->deactivate();
    open({200, 200, 600, 400});
    at(2s);
    EXPECT_TRUE(moved().empty());

    magnet->activate(virtualDisplay, stage);
    click();
    magnet.reset();  // its timer goes with it
    open({300, 300, 600, 400});
    at(3s);
    EXPECT_TRUE(moved().empty());
}

}  // namespace
}  // namespace virtual_display_window_magnet_test
}  // namespace orvane
