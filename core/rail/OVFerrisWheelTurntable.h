#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// The drag state of one carousel gesture. A drag that passes triggerRatio of
// a slot emits one step and moves the anchor by a whole slot, so the rest of
// the drag starts from the other side (about −44 % with the default ratio);
// a fast move emits several steps at once. When the finger lifts without a
// step, finishFlickDelta turns the motion into at most one. The view maps
// pitches and start distances onto its layout and runs the animations.
struct OVFerrisWheelTurntable {
    // Top bar: drag distance before the carousel follows, width of one slot
    // and the shortest flick, in points.
    static constexpr double topBarStartDx = 10;
    static constexpr double topBarSlotPitch = 46;
    static constexpr double topBarFlickMinDisplacement = 16;
    // The same for a three-finger gesture.
    static constexpr double threeFingerStartDx = 20;
    static constexpr double threeFingerSlotPitch = 58;
    static constexpr double threeFingerFlickMinDisplacement = 20;
    static constexpr double defaultTriggerRatio = 0.56;
    static constexpr double defaultFlickMinVelocity = 240;  // points per second
    // Beyond what any finger travels between two updates (a few thousand
    // points at the smallest pitch of 1), so it only bounds the work of a
    // position far out of range.
    static constexpr size_t maxStepsPerUpdate = 4096;

    double anchorX = 0;  // where the current slot began, points
    int64_t stepsEmitted = 0;
    double velocityX = 0;  // smoothed, points per second

    struct UpdateInput {
        double currentX = 0;   // points
        double stepX = 0;      // motion since the last update, points
        double dt = 0;         // seconds since the last update; under 4 ms counts as 4 ms
        double slotPitch = 0;  // at least 1 is used
        double triggerRatio = defaultTriggerRatio;
    };

    struct Update {
        std::vector<int64_t> stepDeltas{};  // −1 per slot dragged right, +1 per slot dragged left
        double dragFraction = 0;            // the rest of the drag in slots, within ±0.92

        friend bool operator==(const Update&, const Update&) = default;
    };

    void begin(double anchorX);

    // Smooths the velocity, emits a step for each slot the drag has passed and
    // gives the fraction of the slot in progress. A call with any value that
    // is not finite (the turntable's anchor included) changes nothing and
    // returns no step and fraction 0: an infinite position would otherwise
    // step forever, and NaN would stay in the velocity for the whole gesture.
    // One call emits at most maxStepsPerUpdate steps; the anchor follows only
    // the steps emitted.
    Update update(const UpdateInput& input);

    // At the end of a drag that emitted no step: one step by its displacement
    // or its velocity (OVFerrisWheelCursorMath::flickStepDelta).
    [[nodiscard]] int64_t finishFlickDelta(double displacementX, double minDisplacement, double minVelocity) const;

    friend bool operator==(const OVFerrisWheelTurntable&, const OVFerrisWheelTurntable&) = default;
};

}  // namespace orvane
