#include "host/input/MouseFencePolicy.h"

#include <gtest/gtest.h>

#include "host/input/SyntheticEvents.h"

namespace orvane {
namespace mouse_fence_policy_test {
namespace {

constexpr Rect mainBounds{0, 0, 1920, 1080};
constexpr Rect virtualBounds{1920, 0, 1280, 800};

TEST(MouseFencePolicyTest, PointsArePulledOntoTheNearestPhysicalDisplay) {
    const Rect below{1920, 800, 1280, 800};  // under the virtual display
    const Rect left{640, 0, 1280, 800};
    struct Case {
        const char* what;
        std::vector<Rect> rects;
        Rect virtualRect;
        Point point;
        Point expected;
    } cases[] = {
        {"the touching right edge keeps 2 points", {mainBounds}, virtualBounds, {1930, 500}, {1918, 500}},
        {"a gap of 10 keeps 1 point", {mainBounds}, {1930, 0, 1280, 800}, {1940, 500}, {1919, 500}},
        {"inside stays", {mainBounds}, virtualBounds, {100, 100}, {100, 100}},
        {"the far bottom edge keeps 1 point", {mainBounds}, virtualBounds, {100, 5000}, {100, 1079}},
        {"the display below is nearer", {mainBounds, below}, virtualBounds, {2500, 790}, {2500, 802}},
        {"the display on the left is nearer", {below, {0, 0, 1920, 1080}}, virtualBounds, {1925, 100}, {1918, 100}},
        {"a tie goes to the earlier display", {left, below}, virtualBounds, {1920, 800}, {1918, 799}},
        {"none: the point itself", {}, virtualBounds, {2500, 400}, {2500, 400}},
        {"an empty range gives its low end", {{0, 0, 1, 1}}, {1, 0, 100, 100}, {50, 50}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MouseFencePolicy::clampedPhysicalPoint(c.point, c.rects, c.virtualRect), c.expected);
    }
}

TEST(MouseFencePolicyTest, PhysicalDisplaysPutMainFirstAndDropTheGuardedAndSmallOnes) {
    const std::vector<std::pair<uint32_t, Rect>> online = {
        {5, {-1280, 0, 1280, 800}}, {1, mainBounds}, {2, virtualBounds}, {7, {0, 1080, 200, 200}}};
    EXPECT_EQ(MouseFencePolicy::physicalRects(online, 1, mainBounds, 2),
              (std::vector<Rect>{mainBounds, {-1280, 0, 1280, 800}}));
    EXPECT_EQ(MouseFencePolicy::physicalRects({}, 1, mainBounds, 2), (std::vector<Rect>{mainBounds}));
    const std::vector<std::pair<uint32_t, Rect>> onlyGuarded = {{2, virtualBounds}};
    EXPECT_EQ(MouseFencePolicy::physicalRects(onlyGuarded, 1, mainBounds, 2), (std::vector<Rect>{mainBounds}));
}

SystemEvent moved(Point at, int64_t dx = 0, int64_t dy = 0, uint64_t flags = 0) {
    SystemEvent event{.type = SystemEventType::mouseMoved, .location = at, .flags = flags};
    event.fields.set(event_field::deltaX, dx);
    event.fields.set(event_field::deltaY, dy);
    return event;
}

TEST(MouseFencePolicyTest, EachTappedEventInItsStateDoesThis) {
    const FenceState armed{.enabled = true,
                           .virtualDisplayID = 2,
                           .virtualBounds = virtualBounds,
                           .physicalRects = {mainBounds},
                           .lastPhysicalCursorPoint = Point{1000, 500}};
    auto owned = armed;
    owned.cursorOwnedByVirtualClient = true;
    auto bypass = armed;
    bypass.optionBypassActive = true;
    auto disabled = armed;
    disabled.enabled = false;
    SystemEvent tagged = moved({2500, 400});
    tagged.fields.set(event_field::sourceUserData, SyntheticEvents::orvaneEventSourceTag);
    SystemEvent scroll{.type = SystemEventType::scrollWheel, .location = {2500, 400}};
    scroll.fields.set(event_field::deltaX, 9);
    struct Case {
        const char* what;
        FenceState state;
        SystemEvent event;
        std::optional<Point> moveTo;
        bool warp, activity, ownedAfter, bypassAfter;
    } cases[] = {
        {"off the virtual display", armed, moved({1000, 500}), std::nullopt, false, true, false, false},
        {"onto it", armed, moved({1930, 500}), Point{1918, 500}, true, false, false, false},
        {"with Option", armed, moved({1930, 500}, 0, 0, event_flag::option), std::nullopt, false, false, false, true},
        {"the bypass holds", bypass, moved({2100, 500}), std::nullopt, false, false, false, true},
        {"leaving ends the bypass", bypass, moved({1000, 500}), std::nullopt, false, true, false, false},
        {"after the client: back where it was, moved", owned, moved({2505, 397}, 5, -3), Point{1005, 497}, true, false,
         false, false},
        {"after the client, a scroll adds no delta", owned, scroll, Point{1000, 500}, true, false, false, false},
        {"the host's own event", bypass, tagged, std::nullopt, false, false, true, false},
        {"disarmed", disabled, moved({1930, 500}), std::nullopt, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FenceState state = c.state;
        const auto decision = MouseFencePolicy::handleEvent(state, c.event);
        if (c.moveTo) {
            EXPECT_EQ(decision.moveTo, c.moveTo);
        } else if (decision.moveTo) {
            EXPECT_EQ(*decision.moveTo, c.event.location);  // moved onto itself, or not at all
        }
        EXPECT_EQ(decision.warp, c.warp);
        EXPECT_EQ(decision.physicalActivity, c.activity);
        EXPECT_EQ(state.cursorOwnedByVirtualClient, c.ownedAfter);
        EXPECT_EQ(state.optionBypassActive, c.bypassAfter);
    }
}

}  // namespace
}  // namespace mouse_fence_policy_test
}  // namespace orvane
