#include "host/input/ScrollPhaseMachine.h"

#include "host/input/PointerMapping.h"

namespace orvane {

namespace {

using Step = ScrollPhaseMachine::Step;

Step moveTo(Point at, bool forceWarp) { return {.kind = Step::Kind::moveCursor, .at = at, .forceWarp = forceWarp}; }

Step post(bool isMomentum, uint8_t phase, double dx, double dy, Point at) {
    return {.kind = Step::Kind::post, .at = at, .isMomentum = isMomentum, .phase = phase, .dx = dx, .dy = dy};
}

bool isEnd(uint8_t phase) { return phase == 3 || phase == 4; }

// Appends what ending the open phases posts to `decision` and closes them.
void appendEnds(ScrollPhaseMachine::Decision& decision, bool gesture, bool momentum, Point fallback) {
    auto& state = decision.next;
    const Point at = state.anchor.value_or(fallback);
    if (momentum && state.momentumActive) {
        decision.add(post(true, 3, 0, 0, at));
        state.momentumActive = false;
    }
    if (gesture && state.gestureActive) {
        decision.add(post(false, 3, 0, 0, at));
        state.gestureActive = false;
    }
}

// Returns whether anything was posted.
bool handleMomentum(ScrollPhaseMachine::Decision& decision, const ScrollPhaseMachine::Event& event) {
    auto& state = decision.next;
    const Point& p = event.point;
    if (state.gestureActive) return false;
    if (event.mapped && state.anchor &&
        PointerMapping::distance(p, *state.anchor) > ScrollPhaseMachine::momentumAnchorRadius) {
        return false;
    }
    if (isEnd(event.phase)) {
        if (!state.momentumActive) return false;
        decision.add(post(true, 3, 0, 0, state.anchor.value_or(p)));
        state.momentumActive = false;
        return true;
    }
    if (state.momentumActive) {
        const Point at = state.anchor.value_or(p);
        decision.add(moveTo(at, false));
        decision.add(post(true, event.phase == 1 ? 2 : event.phase, event.dx, event.dy, at));
        return true;
    }
    const bool opens = event.phase == 1 ||
                       (event.phase == 2 && event.now - state.lastEventTime < ScrollPhaseMachine::momentumStartWithin);
    if (!opens) return false;
    state.momentumActive = true;
    state.anchor = p;
    decision.add(moveTo(p, false));
    decision.add(post(true, 1, event.dx, event.dy, p));
    return true;
}

void startGesture(ScrollPhaseMachine::Decision& decision, const ScrollPhaseMachine::Event& event) {
    appendEnds(decision, true, true, event.fallback);
    auto& state = decision.next;
    state.anchor = event.point;
    decision.add(moveTo(event.point, true));
    decision.add(post(false, 5, 0, 0, event.point));
    state.gestureActive = true;
    decision.add(post(false, 1, event.dx, event.dy, event.point));
}

bool handleGesture(ScrollPhaseMachine::Decision& decision, const ScrollPhaseMachine::Event& event) {
    auto& state = decision.next;
    const Point& p = event.point;
    if (isEnd(event.phase)) {
        if (!state.gestureActive) return false;
        decision.add(post(false, event.phase, event.dx, event.dy, state.anchor.value_or(p)));
        state.gestureActive = false;
        return true;
    }
    if (event.phase == 2 && state.gestureActive) {
        const bool strayed = event.mapped && state.anchor &&
                             PointerMapping::distance(p, *state.anchor) > ScrollPhaseMachine::gestureAnchorRadius;
        if (!strayed) {
            const Point at = state.anchor.value_or(p);
            decision.add(moveTo(at, false));
            decision.add(post(false, 2, event.dx, event.dy, at));
            return true;
        }
    } else if (event.phase != 1 && event.phase != 2) {
        decision.add(moveTo(p, event.mapped));
        decision.add(post(false, 0, event.dx, event.dy, p));
        return true;
    }
    startGesture(decision, event);
    return true;
}

}  // namespace

ScrollPhaseMachine::Decision ScrollPhaseMachine::handle(const State& state, const Event& event) {
    Decision decision{.next = state};
    if ((state.gestureActive || state.momentumActive) && event.now - state.lastEventTime > staleAfter) {
        appendEnds(decision, true, true, event.fallback);
    }
    const bool posted = event.isMomentum ? handleMomentum(decision, event) : handleGesture(decision, event);
    if (posted) decision.next.lastEventTime = event.now;
    return decision;
}

ScrollPhaseMachine::Decision ScrollPhaseMachine::endPhases(const State& state, bool gesture, bool momentum,
                                                           Point fallback) {
    Decision decision{.next = state};
    appendEnds(decision, gesture, momentum, fallback);
    return decision;
}

}  // namespace orvane
