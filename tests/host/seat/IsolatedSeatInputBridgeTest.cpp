#include "host/seat/IsolatedSeatInputBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/host/seat/support/SeatInputBench.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(IsolatedSeatInputBridgeTest, SynthesisedRoad) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<testing::InputStep> steps;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"an absolute move is clamped, NaN to the middle",
         {{InputEvent::mouseMoveAbs(1.5f, nan)}},
         {"mouse 5 at 1210,417 n2 c0 p0 f0 +0ms"}},
        {"a press of button 2 makes the move an other-mouse drag",
         {{InputEvent::mouseButton(2, true, -1, -1, 0)}, {InputEvent::mouseMoveAbs(0, 0)}},
         {"mouse 5 at 605,417 n2 c0 p0 f0 +0ms", "mouse 25 at 605,417 n3 c1 p1 f0 +0ms",
          "mouse 27 at 0,834 n4 c1 p0 f0 +0ms"}},
        {"a scroll of small deltas: nothing in phase 2, ended in phase 3",
         {{InputEvent::scroll(0.4f, -0.4f, false, 2, 0.5f, 0.5f)},
          {InputEvent::scroll(0.4f, -0.4f, false, 3, 0.5f, 0.5f)}},
         {"scroll 0 0 phase 4 momentum 0"}},
        {"a small magnify does nothing", {{InputEvent::magnify(0.05f)}}, {}},
        {"typed text: shifted strokes at 14 and 12 ms, the accent skipped",
         {{InputEvent::unicodeText("Hé!"), 100ms}},
         {"key 10 4 'H' 'h' f20000 +0ms", "key 11 4 'H' 'h' f0 +14ms", "key 10 18 '!' '!' f20000 +26ms",
          "key 11 18 '!' '!' f0 +40ms"}},
        {"notificationCenter clicks the top right corner, up 0.02 s later",
         {{InputEvent::quickAction(QuickMacAction::notificationCenter)}},
         {"mouse 1 at 1191.85,823.992 n2 c1 p1 f0 +0ms", "mouse 2 at 1191.85,823.992 n3 c1 p0 f0 +20ms"}},
        {"redo presses shifted Z with command and shift",
         {{InputEvent::quickAction(QuickMacAction::redo)}},
         {"key 10 6 'Z' 'z' f120000 +0ms", "key 11 6 'Z' 'z' f0 +8ms"}},
        {"a release while typing ends after the current key-up",
         {{InputEvent::unicodeText("abc"), 5ms}, {std::nullopt, 100ms}},
         {"key 10 0 'a' 'a' f0 +0ms", "key 11 0 'a' 'a' f0 +14ms"}},
        {"a release lets go of a held key and button",
         {{InputEvent::keyEvent(56, true, {KeyModifiers::shift})},
          {InputEvent::mouseButton(0, true, 0, 1, 1)},
          {std::nullopt}},
         {"key 12 56 '' '' f20000 +0ms", "mouse 5 at 0,0 n2 c0 p0 f20000 +0ms", "mouse 1 at 0,0 n3 c1 p1 f20000 +0ms",
          "mouse 2 at 0,0 n3 c1 p0 f20000 +0ms", "key 12 56 '' '' f0 +0ms"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testing::SeatInputBench bench;
        bench.run(test.steps);
        EXPECT_EQ(bench.seen, test.expected);
    }
}

TEST(IsolatedSeatInputBridgeTest, AConnectedAgentTakesEveryEvent) {
    testing::SeatInputBench bench;
    auto guest = bench.authenticatedGuest();
    const InputEvent events[] = {InputEvent::mouseMoveAbs(0.2f, 0.3f), InputEvent::unicodeText("hi"),
                                 InputEvent::quickAction(QuickMacAction::copy), InputEvent::scroll(3, 4, false, 2)};
    for (const auto& event : events) bench.inject(event);
    bench.onMain([&bench] { bench.input->releaseAllInputs(); });
    bench.advance(100ms);
    EXPECT_TRUE(bench.seen.empty());
    EXPECT_EQ(bench.input->normalizedCursor(), (Point{0.5, 0.5}));
    EXPECT_EQ(guest.receivedNames(), (std::vector<std::string>{"authResult", "inputEvent", "inputEvent", "inputEvent",
                                                               "inputEvent", "releaseAllInputs"}));
}

TEST(IsolatedSeatInputBridgeTest, NoMachineDropsTheEventBeforeAnyStateChanges) {
    testing::SeatInputBench bench;
    bench.onMain([&bench] { bench.window->attach(nullptr); });
    bench.inject(InputEvent::mouseMoveAbs(0.1f, 0.1f));
    EXPECT_TRUE(bench.seen.empty());
    EXPECT_EQ(bench.input->normalizedCursor(), (Point{0.5, 0.5}));
}

}  // namespace
}  // namespace orvane
