#include <gtest/gtest.h>

#include <vector>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace desktop_pointer_test {
namespace {

constexpr int32_t hostPid = 100, safariPid = 201, notesPid = 202;

DesktopScene pointerScene() {
    DesktopScene scene{.hostPid = hostPid};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    scene.apps = {{.pid = hostPid, .bundleID = "com.vardel.orvane.mac"},
                  {.pid = safariPid, .bundleID = "com.apple.Safari"},
                  {.pid = notesPid, .bundleID = "com.apple.Notes"}};
    scene.windows = {{.number = 9, .ownerPid = notesPid, .layer = 20, .bounds = {0, 850, 1440, 50}},
                     {.number = 11, .ownerPid = safariPid, .bounds = {0, 0, 800, 600}, .title = "Start"},
                     {.number = 12, .ownerPid = notesPid, .bounds = {400, 300, 800, 500}, .title = "Notes"}};
    scene.pointer.location = {700, 450};
    return scene;
}

class DesktopPointerTest : public ::testing::Test {
  protected:
    // Taps the model and keeps what it sees, on a queue of its own.
    std::shared_ptr<EventTap> listen(SystemEventMask mask = SystemEventMask::all()) {
        return desktop.eventTaps->createListenOnlyTap(mask, runtime.makeQueue("test.tap"),
                                                      [this](const SystemEvent& event) { seen.push_back(event); });
    }
    std::vector<std::pair<SystemEventType, Point>> seenKinds() const {
        std::vector<std::pair<SystemEventType, Point>> kinds;
        for (const auto& event : seen) kinds.emplace_back(event.type, event.location);
        return kinds;
    }
    std::vector<uint32_t> windowOrder() const {
        std::vector<uint32_t> order;
        for (const auto& window : desktop.model->windows()) order.push_back(window.number);
        return order;
    }

    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, pointerScene());
    std::vector<SystemEvent> seen;
};

TEST_F(DesktopPointerTest, ThePhysicalMouseMovesThePointerAndTapsSeeItAsPhysical) {
    auto tap = listen();
    ASSERT_NE(tap, nullptr);
    desktop.model->physicalMouseMove({10, 20});
    desktop.model->physicalMouseButton(0, true);
    desktop.model->physicalMouseMove({30, 40});
    desktop.model->physicalMouseButton(0, false);
    EXPECT_EQ(desktop.cursor->pointerLocation(), (Point{30, 40}));
    EXPECT_TRUE(seen.empty());  // delivered as tasks of the tap's queue
    runtime.runUntilIdle();

    const std::vector<std::pair<SystemEventType, Point>> expected = {{SystemEventType::mouseMoved, {10, 20}},
                                                                     {SystemEventType::leftMouseDown, {10, 20}},
                                                                     {SystemEventType::leftMouseDragged, {30, 40}},
                                                                     {SystemEventType::leftMouseUp, {30, 40}}};
    EXPECT_EQ(seenKinds(), expected);
    for (const auto& event : seen) EXPECT_FALSE(event.isSynthetic);
    EXPECT_EQ(seen[2].fields.get(event_field::deltaX), 20);  // the drag's deltas from (10, 20)
    EXPECT_EQ(seen[2].fields.get(event_field::deltaY), 20);
}

TEST_F(DesktopPointerTest, PostedEventsAreRecordedSyntheticAndClickTheWindowUnderThePointer) {
    auto tap = listen({SystemEventType::leftMouseDown});
    SystemEvent move{.type = SystemEventType::mouseMoved, .location = {1000, 700}};
    move.fields.set(event_field::sourceUserData, 7);
    desktop.eventPoster->post(move);
    auto down = mouseButtonEvent(0, true, {1000, 700});
    down.fields.set(event_field::sourceUserData, 7);
    desktop.eventPoster->post(down);
    EXPECT_EQ(desktop.model->pointerLocation(), (Point{1000, 700}));
    // Notes' window, behind Safari's, is the one under the point: it comes forward.
    EXPECT_EQ(windowOrder(), (std::vector<uint32_t>{9, 12, 11}));
    EXPECT_EQ(desktop.model->events().back(), (DesktopEvent{DesktopEvent::Kind::activate, notesPid, 0}));

    // A click on the bar of a higher layer raises nothing.
    desktop.eventPoster->post(mouseButtonEvent(0, true, {500, 870}));
    EXPECT_EQ(windowOrder(), (std::vector<uint32_t>{9, 12, 11}));

    const auto posted = desktop.model->postedEvents();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_TRUE(posted[0].isSynthetic);
    EXPECT_EQ(posted[0].userData(), 7);

    runtime.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);  // the mask keeps only the presses
    EXPECT_TRUE(seen[0].isSynthetic);
    EXPECT_EQ(seen[0].userData(), 7);

    desktop.eventPoster->warpPointer({5, 5}, true);
    EXPECT_EQ(desktop.cursor->pointerLocation(), (Point{5, 5}));
    EXPECT_EQ(desktop.model->postedEvents().size(), 3u);  // a warp is no event
}

TEST_F(DesktopPointerTest, AnInvalidatedOrDroppedTapGetsNothingMoreAndNoTapWithoutTrust) {
    auto tap = listen();
    desktop.model->physicalMouseMove({1, 1});  // queued, not yet delivered
    tap->invalidate();
    EXPECT_FALSE(tap->isValid());
    runtime.runUntilIdle();
    EXPECT_TRUE(seen.empty());

    auto second = listen();
    desktop.model->physicalMouseMove({2, 2});
    second.reset();
    runtime.runUntilIdle();
    EXPECT_TRUE(seen.empty());

    desktop.model->setAccessibilityTrusted(false);
    EXPECT_EQ(listen(), nullptr);
}

TEST_F(DesktopPointerTest, TheCursorIsScriptedAndMayBeAbsent) {
    EXPECT_EQ(desktop.cursor->currentSystemCursor(), builtInCursor(CursorShape::arrow));
    desktop.model->setCursorShape(CursorShape::iBeam);
    EXPECT_EQ(desktop.cursor->currentSystemCursor(), builtInCursor(CursorShape::iBeam));
    desktop.model->setCursor(std::nullopt);
    EXPECT_FALSE(desktop.cursor->currentSystemCursor().has_value());
    EXPECT_EQ(desktop.cursor->arrowCursor(), builtInCursor(CursorShape::arrow));
}

}  // namespace
}  // namespace desktop_pointer_test
}  // namespace orvane
