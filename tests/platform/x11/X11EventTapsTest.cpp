// XInput 2 taps on a real X server: our posted moves come back synthetic
// with the poster's tag, and a modifying tap's move becomes a warp.

#include "platform/x11/X11EventTaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "tests/platform/x11/support/X11DesktopTest.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class X11EventTapsTest : public testing::X11DesktopTest {};

TEST_F(X11EventTapsTest, OurMovesReachTheTapAsSyntheticWithTheTag) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SystemEvent> seen;
    auto tap = desktop_.eventTaps->createListenOnlyTap({SystemEventType::mouseMoved, SystemEventType::leftMouseDown},
                                                       runtime_.makeQueue("test.tap"), [&](const SystemEvent& event) {
                                                           std::lock_guard guard(mutex);
                                                           seen.push_back(event);
                                                           arrived.notify_all();
                                                       });
    ASSERT_TRUE(tap);
    SystemEvent move{.type = SystemEventType::mouseMoved, .location = {640, 360}};
    move.fields.set(event_field::sourceUserData, 0x4F52);
    // The injector tags every event it posts alike.
    auto press = mouseButtonEvent(0, true, {640, 360});
    press.fields.set(event_field::sourceUserData, 0x4F52);
    auto release = mouseButtonEvent(0, false, {640, 360});
    release.fields.set(event_field::sourceUserData, 0x4F52);
    desktop_.eventPoster->post(move);
    desktop_.eventPoster->post(press);
    desktop_.eventPoster->post(release);
    const auto hasPress = [&] {
        return std::any_of(seen.begin(), seen.end(),
                           [](const auto& event) { return event.type == SystemEventType::leftMouseDown; });
    };
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 5s, hasPress));
    EXPECT_EQ(seen[0].type, SystemEventType::mouseMoved);
    EXPECT_EQ(seen[0].location, (Point{640, 360}));
    for (const auto& event : seen) {
        SCOPED_TRACE(describe(event));
        EXPECT_TRUE(event.isSynthetic);
        EXPECT_EQ(event.userData(), 0x4F52);
    }
    EXPECT_LT(desktop_.eventPoster->secondsSinceLastEvent(SystemEventType::leftMouseDown), 5);
    lock.unlock();

    tap->invalidate();
    EXPECT_FALSE(tap->isValid());
}

TEST_F(X11EventTapsTest, AModifyingTapsMoveBecomesAWarp) {
    auto tap = desktop_.eventTaps->createSessionTap({SystemEventType::mouseMoved}, [](SystemEvent& event) {
        if (event.location.x < 1000) event.location = {1000, 500};
    });
    ASSERT_TRUE(tap);
    desktop_.eventPoster->post(SystemEvent{.type = SystemEventType::mouseMoved, .location = {100, 100}});
    EXPECT_TRUE(testing::waitUntil([&] { return desktop_.cursor->pointerLocation() == Point{1000, 500}; }));
    tap->setEnabled(false);
    desktop_.eventPoster->post(SystemEvent{.type = SystemEventType::mouseMoved, .location = {100, 100}});
    EXPECT_TRUE(testing::waitUntil([&] { return desktop_.cursor->pointerLocation() == Point{100, 100}; }));
}

}  // namespace
}  // namespace orvane
