#include "platform/desktop/DesktopPointer.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr uint64_t second = 1'000'000'000;

TEST(DesktopPointerStateTest, AHeldButtonTurnsMovesIntoDragsWithDeltas) {
    DesktopPointer pointer({.location = {10, 20}}, 0);
    auto move = pointer.moveEvent({13.4, 18}, 0x20000);
    EXPECT_EQ(move.type, SystemEventType::mouseMoved);
    EXPECT_EQ(move.flags, 0x20000U);
    EXPECT_EQ(move.fields.get(event_field::deltaX), 3);
    EXPECT_EQ(move.fields.get(event_field::deltaY), -2);

    auto down = pointer.buttonEvent(1, true, 0);
    EXPECT_EQ(down.type, SystemEventType::rightMouseDown);
    EXPECT_EQ(down.location, (Point{10, 20}));
    EXPECT_EQ(down.fields.get(event_field::clickState), 1);
    EXPECT_EQ(pointer.moveEvent({11, 20}, 0).type, SystemEventType::rightMouseDragged);

    pointer.buttonEvent(0, false, 0);  // another button: the right one stays held
    EXPECT_EQ(pointer.moveEvent({11, 20}, 0).type, SystemEventType::rightMouseDragged);
    pointer.buttonEvent(1, false, 0);
    EXPECT_EQ(pointer.moveEvent({11, 20}, 0).type, SystemEventType::mouseMoved);
}

TEST(DesktopPointerStateTest, AppliedEventsMoveThePointerAndStampTheirType) {
    DesktopPointer pointer({}, 1 * second);
    pointer.apply({.type = SystemEventType::mouseMoved, .location = {5, 6}}, 2 * second);
    pointer.apply({.type = SystemEventType::scrollWheel, .location = {50, 60}}, 3 * second);
    EXPECT_EQ(pointer.location(), (Point{5, 6}));
    EXPECT_DOUBLE_EQ(pointer.secondsSinceLast(SystemEventType::mouseMoved, 4 * second), 2.0);
    EXPECT_DOUBLE_EQ(pointer.secondsSinceLast(SystemEventType::scrollWheel, 4 * second), 1.0);
    // A type never seen counts from the pointer's creation.
    EXPECT_DOUBLE_EQ(pointer.secondsSinceLast(SystemEventType::keyDown, 4 * second), 3.0);

    pointer.warp({7, 8}, false);
    EXPECT_EQ(pointer.location(), (Point{7, 8}));
    EXPECT_FALSE(pointer.mouseCursorAssociated());
}

TEST(DesktopPointerStateTest, PostedEventsKeepTheLatestInOrder) {
    DesktopPointer pointer({}, 0);
    for (size_t i = 0; i <= DesktopPointer::maxPosted; ++i) {
        SystemEvent event{.location = {static_cast<double>(i), 0}};
        pointer.recordPosted(event);
    }
    ASSERT_EQ(pointer.posted().size(), DesktopPointer::maxPosted);
    EXPECT_EQ(pointer.posted().front().location.x, 1.0);
    EXPECT_EQ(pointer.posted().back().location.x, static_cast<double>(DesktopPointer::maxPosted));
}

}  // namespace
}  // namespace orvane
