#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int64_t hostTag = 0x4F5256414E01;

DesktopScene eventScene() {
    DesktopScene scene{.hostPid = 100};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1920, 1080}, .mode = {1920, 1080, 1920, 1080, 60}, .isMain = true}};
    scene.apps = {{.pid = 100, .bundleID = "com.vardel.orvane.mac"}};
    scene.pointer.location = {1000, 500};
    return scene;
}

class SystemEventTest : public ::testing::Test {
  protected:
    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, eventScene());
    std::vector<SystemEvent> seen;
};

TEST_F(SystemEventTest, PostedEventsMatchTheGoldenLog) {
    // Shift down as a flags-changed event, a double click with the host's
    // tag, and a 120-pixel continuous scroll up.
    SystemEvent shift{.type = SystemEventType::flagsChanged, .flags = event_flag::shift, .keyCode = 56};
    shift.fields.set(event_field::sourceUserData, hostTag);
    auto click = mouseButtonEvent(0, true, {40, 60});
    click.fields.set(event_field::clickState, 2);
    click.fields.set(event_field::sourceUserData, hostTag);
    SystemEvent scroll{.type = SystemEventType::scrollWheel, .location = {40, 60}, .scrollPixels = {-120, 0}};
    scroll.fields.set(event_field::scrollIsContinuous, 1);
    scroll.fields.set(event_field::scrollPointDeltaAxis1, -120);
    scroll.fields.set(event_field::scrollFixedPtDeltaAxis1, -120 * 65536);
    scroll.fields.set(event_field::scrollPhase, 1);
    scroll.fields.set(event_field::sourceUserData, hostTag);
    SystemEvent text{.type = SystemEventType::keyDown, .text = u"héllo"};
    for (const auto& event : {shift, click, scroll, text}) desktop.services.eventPoster->post(event);

    std::string log;
    for (const auto& event : desktop.model->postedEvents()) log += describe(event) + "\n";
    EXPECT_EQ(log,
              "type=12 flags=0x20000 at=(0,0) key=56 f42=0x4f5256414e01\n"
              "type=1 flags=0x0 at=(40,60) f1=2 f42=0x4f5256414e01\n"
              "type=22 flags=0x0 at=(40,60) wheels=(-120,0) f42=0x4f5256414e01 f88=1 f93=-7864320 f96=-120 f99=1\n"
              "type=10 flags=0x0 at=(0,0) key=0 text=5u\n");
}

TEST_F(SystemEventTest, AHeadTapMovesAPhysicalMoveBeforeThePointerDoes) {
    // As the mouse fence does: a move onto x ≥ 1920 goes back to 1918.
    std::vector<int64_t> tags;
    auto fence =
        desktop.services.eventTaps->createSessionTap(SystemEventMask::fromBits(0xA4000EA), [&tags](SystemEvent& event) {
            tags.push_back(event.userData());
            if (event.userData() == hostTag) return;
            if (event.location.x >= 1920) event.location.x = 1918;
        });
    ASSERT_NE(fence, nullptr);
    auto listener =
        desktop.services.eventTaps->createListenOnlyTap({SystemEventType::mouseMoved}, runtime.makeQueue("test.listen"),
                                                        [this](const SystemEvent& event) { seen.push_back(event); });

    desktop.model->physicalMouseMove({1930, 500});
    EXPECT_EQ(desktop.model->pointerLocation(), (Point{1918, 500}));

    SystemEvent tagged{.type = SystemEventType::mouseMoved, .location = {1925, 10}};
    tagged.fields.set(event_field::sourceUserData, hostTag);
    desktop.services.eventPoster->post(tagged);
    EXPECT_EQ(desktop.model->pointerLocation(), (Point{1925, 10}));  // its own events pass
    EXPECT_EQ(tags, (std::vector<int64_t>{0, hostTag}));

    runtime.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);  // the listener sees the events as they went on
    EXPECT_EQ(seen[0].location, (Point{1918, 500}));
    EXPECT_FALSE(seen[0].isSynthetic);
    EXPECT_EQ(seen[1].userData(), hostTag);
    EXPECT_TRUE(seen[1].isSynthetic);
}

TEST_F(SystemEventTest, ATimedOutTapIsToldAndPassesEventsUntilEnabledAgain) {
    std::vector<SystemEventType> types;
    std::shared_ptr<EventTap> tap;
    tap = desktop.services.eventTaps->createSessionTap(SystemEventMask::all(), [&](SystemEvent& event) {
        types.push_back(event.type);
        if (event.type == SystemEventType::tapDisabledByTimeout) tap->setEnabled(true);  // as the fence does
        event.location.x = 0;
    });
    desktop.model->timeOutSessionTaps();
    EXPECT_TRUE(tap->isEnabled());
    desktop.model->physicalScroll(-30, 0);
    tap->setEnabled(false);
    desktop.model->physicalMouseMove({700, 700});
    EXPECT_EQ(desktop.model->pointerLocation(), (Point{700, 700}));              // not moved by the disabled tap
    desktop.model->timeOutSessionTaps(SystemEventType::tapDisabledByUserInput);  // already off: no notice
    EXPECT_EQ(types,
              (std::vector<SystemEventType>{SystemEventType::tapDisabledByTimeout, SystemEventType::scrollWheel}));

    desktop.model->setAccessibilityTrusted(false);
    EXPECT_EQ(desktop.services.eventTaps->createSessionTap(SystemEventMask::all(), [](SystemEvent&) {}), nullptr);
}

TEST_F(SystemEventTest, ThePhysicalMouseCarriesFlagsDeltasOtherButtonsAndTime) {
    auto tap =
        desktop.services.eventTaps->createListenOnlyTap(SystemEventMask::all(), runtime.makeQueue("test.listen"),
                                                        [this](const SystemEvent& event) { seen.push_back(event); });
    desktop.model->physicalMouseButton(4, true, event_flag::option);
    desktop.model->physicalMouseMove({1010, 490}, event_flag::option);
    desktop.model->physicalMouseButton(4, false);
    runtime.runUntilIdle();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, SystemEventType::otherMouseDown);
    EXPECT_EQ(seen[0].button(), 4u);
    EXPECT_EQ(seen[1].type, SystemEventType::otherMouseDragged);
    EXPECT_EQ(seen[1].flags, event_flag::option);
    EXPECT_EQ(seen[1].fields.get(event_field::deltaX), 10);
    EXPECT_EQ(seen[1].fields.get(event_field::deltaY), -10);

    auto& poster = *desktop.services.eventPoster;
    EXPECT_TRUE(poster.isAvailable());
    runtime.advance(1s);
    poster.post(mouseButtonEvent(0, true, {5, 5}));
    runtime.advance(2500ms);
    EXPECT_DOUBLE_EQ(poster.secondsSinceLastEvent(SystemEventType::leftMouseDown), 2.5);
    EXPECT_DOUBLE_EQ(poster.secondsSinceLastEvent(SystemEventType::keyDown), 3.5);  // never: since start

    poster.warpPointer({1, 2}, false);
    EXPECT_FALSE(desktop.model->mouseCursorAssociated());
    poster.warpPointer({1, 2}, true);
    EXPECT_TRUE(desktop.model->mouseCursorAssociated());
}

}  // namespace
}  // namespace orvane
