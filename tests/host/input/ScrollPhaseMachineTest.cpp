#include "host/input/ScrollPhaseMachine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace orvane {
namespace scroll_phase_machine_test {
namespace {

using Machine = ScrollPhaseMachine;

std::vector<std::string> lines(const Machine::Decision& decision) {
    std::vector<std::string> out;
    for (size_t i = 0; i < decision.count; ++i) {
        const auto& step = decision.steps[i];
        if (step.kind == Machine::Step::Kind::moveCursor) {
            out.push_back(fmt::format("move ({:g},{:g}){}", step.at.x, step.at.y, step.forceWarp ? " warp" : ""));
        } else {
            out.push_back(fmt::format("{} {} ({:g},{:g}) at ({:g},{:g})", step.isMomentum ? "momentum" : "gesture",
                                      step.phase, step.dx, step.dy, step.at.x, step.at.y));
        }
    }
    return out;
}

// A point `seconds` after the clock's origin.
MonotonicTime at(double seconds) {
    return MonotonicTime(std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

Machine::Event event(bool momentum, uint8_t phase, double seconds, Point point = {100, 100}, double dy = -10) {
    return {.dx = 0,
            .dy = dy,
            .isMomentum = momentum,
            .phase = phase,
            .point = point,
            .mapped = true,
            .now = at(seconds),
            .fallback = {1, 1}};
}

TEST(ScrollPhaseMachineTest, EachEventInItsStateGivesTheseSteps) {
    const Machine::State idle{};
    const Machine::State gesture{.gestureActive = true, .anchor = Point{100, 100}, .lastEventTime = at(10)};
    const Machine::State momentum{.momentumActive = true, .anchor = Point{100, 100}, .lastEventTime = at(10)};
    struct Case {
        const char* what;
        Machine::State state;
        Machine::Event event;
        std::vector<std::string> steps;
        bool gestureAfter, momentumAfter;
    } cases[] = {
        {"began from idle",
         idle,
         event(false, 1, 10),
         {"move (100,100) warp", "gesture 5 (0,0) at (100,100)", "gesture 1 (0,-10) at (100,100)"},
         true,
         false},
        {"changed at the anchor",
         gesture,
         event(false, 2, 10.1, {120, 100}),
         {"move (100,100)", "gesture 2 (0,-10) at (100,100)"},
         true,
         false},
        {"changed 50 pt off restarts",
         gesture,
         event(false, 2, 10.1, {150, 100}),
         {"gesture 3 (0,0) at (100,100)", "move (150,100) warp", "gesture 5 (0,0) at (150,100)",
          "gesture 1 (0,-10) at (150,100)"},
         true,
         false},
        {"changed after 0.7 s of silence ends the old one first",
         gesture,
         event(false, 2, 10.7),
         {"gesture 3 (0,0) at (100,100)", "move (100,100) warp", "gesture 5 (0,0) at (100,100)",
          "gesture 1 (0,-10) at (100,100)"},
         true,
         false},
        {"ended", gesture, event(false, 3, 10.1, {120, 100}, -3), {"gesture 3 (0,-3) at (100,100)"}, false, false},
        {"cancelled with nothing open", idle, event(false, 4, 10), {}, false, false},
        {"no phase",
         idle,
         event(false, 0, 10),
         {"move (100,100) warp", "gesture 0 (0,-10) at (100,100)"},
         false,
         false},
        {"momentum inside a gesture", gesture, event(true, 1, 10.1), {}, true, false},
        {"momentum opens",
         idle,
         event(true, 1, 10),
         {"move (100,100)", "momentum 1 (0,-10) at (100,100)"},
         false,
         true},
        {"momentum opens on a quick changed step",
         Machine::State{.lastEventTime = at(9.9)},
         event(true, 2, 10),
         {"move (100,100)", "momentum 1 (0,-10) at (100,100)"},
         false,
         true},
        {"a late changed step opens none",
         Machine::State{.lastEventTime = at(9.7)},
         event(true, 2, 10),
         {},
         false,
         false},
        {"momentum continues at its anchor",
         momentum,
         event(true, 1, 10.1, {120, 100}),
         {"move (100,100)", "momentum 2 (0,-10) at (100,100)"},
         false,
         true},
        {"momentum 30 pt off is ignored", momentum, event(true, 2, 10.1, {130, 100}), {}, false, true},
        {"momentum ends", momentum, event(true, 4, 10.1), {"momentum 3 (0,0) at (100,100)"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decision = Machine::handle(c.state, c.event);
        EXPECT_EQ(lines(decision), c.steps);
        EXPECT_EQ(decision.next.gestureActive, c.gestureAfter);
        EXPECT_EQ(decision.next.momentumActive, c.momentumAfter);
        EXPECT_EQ(decision.next.lastEventTime, c.steps.empty() ? c.state.lastEventTime : c.event.now);
    }
}

TEST(ScrollPhaseMachineTest, EndingWithoutAnAnchorUsesTheFallback) {
    const Machine::State both{.gestureActive = true, .momentumActive = true};
    EXPECT_EQ(lines(Machine::endPhases(both, true, true, {7, 8})),
              (std::vector<std::string>{"momentum 3 (0,0) at (7,8)", "gesture 3 (0,0) at (7,8)"}));
    EXPECT_EQ(lines(Machine::endPhases(both, false, true, {7, 8})),
              (std::vector<std::string>{"momentum 3 (0,0) at (7,8)"}));
}

}  // namespace
}  // namespace scroll_phase_machine_test
}  // namespace orvane
