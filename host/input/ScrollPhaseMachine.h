#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/desktop/Geometry.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// The scroll side of the input injector: which trackpad gesture or momentum
// scroll is open and what one client scroll event turns into. A gesture
// (began … ended) and a momentum scroll each keep the point they were
// anchored at, so that one flick scrolls one view however the finger drifts;
// a gesture start first closes both, a momentum never opens inside a
// gesture, and either left open for more than 0.65 s is closed before the
// next event. Pure: state and event in, next state and steps out.
struct ScrollPhaseMachine {
    static constexpr std::chrono::milliseconds staleAfter{650};
    // A changed gesture step this soon after the last event may open a momentum.
    static constexpr std::chrono::milliseconds momentumStartWithin{250};
    // A momentum event this far from the anchor belongs to another view.
    static constexpr double momentumAnchorRadius = 28;
    // A changed step this far from the gesture's anchor restarts the gesture.
    static constexpr double gestureAnchorRadius = 48;

    struct State {
        bool gestureActive = false;
        bool momentumActive = false;
        std::optional<Point> anchor{};
        MonotonicTime lastEventTime{};
        friend bool operator==(const State&, const State&) = default;
    };

    // One client scroll event. `point` is the mapped position, or the live
    // pointer confined to the target when the event carries none
    // (`mapped` false); `fallback` is where phase ends go without an anchor
    // (the injector's last known pointer).
    struct Event {
        double dx = 0;
        double dy = 0;
        bool isMomentum = false;
        uint8_t phase = 0;  // client phases: 1 began, 2 changed, 3 ended, 4 cancelled
        Point point{};
        bool mapped = false;
        MonotonicTime now{};
        Point fallback{};
    };

    struct Step {
        enum class Kind : uint8_t {
            moveCursor,  // bring the pointer to `at` (warp when `forceWarp` or far)
            post,        // post a scroll event; `phase` in the client's numbering, 5 = may begin
        };
        Kind kind = Kind::post;
        Point at{};
        bool forceWarp = false;
        bool isMomentum = false;
        uint8_t phase = 0;
        double dx = 0;
        double dy = 0;
        friend bool operator==(const Step&, const Step&) = default;
    };

    // At most: end momentum, end gesture, move, may begin, began.
    struct Decision {
        State next{};
        std::array<Step, 6> steps{};
        size_t count = 0;

        void add(Step step) { steps[count++] = step; }
    };

    [[nodiscard]] static Decision handle(const State& state, const Event& event);
    // Ends what is open (momentum first) at the anchor, else at `fallback`.
    [[nodiscard]] static Decision endPhases(const State& state, bool gesture, bool momentum, Point fallback);
};

}  // namespace orvane
