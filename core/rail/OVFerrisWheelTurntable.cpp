#include "core/rail/OVFerrisWheelTurntable.h"

#include <algorithm>
#include <cmath>

#include "core/rail/OVFerrisWheelCursorMath.h"

namespace orvane {

namespace {

// Velocity smoothing: the new sample's share, and the shortest interval a
// sample counts over, so one event right after another cannot spike it.
constexpr double velocitySampleWeight = 0.55;
constexpr double minVelocityIntervalSeconds = 0.004;
// The drag in progress never shows more than this share of a slot.
constexpr double maxDragFraction = 0.92;

}  // namespace

void OVFerrisWheelTurntable::begin(double anchor) {
    anchorX = anchor;
    stepsEmitted = 0;
    velocityX = 0;
}

OVFerrisWheelTurntable::Update OVFerrisWheelTurntable::update(const UpdateInput& input) {
    const double values[] = {input.currentX, input.stepX, input.dt, input.slotPitch, input.triggerRatio, anchorX};
    if (!std::all_of(std::begin(values), std::end(values), [](double value) { return std::isfinite(value); })) {
        return {};
    }

    velocityX = input.stepX / std::max(input.dt, minVelocityIntervalSeconds) * velocitySampleWeight +
                velocityX * (1 - velocitySampleWeight);
    const double pitch = std::max(input.slotPitch, 1.0);
    const double threshold = input.triggerRatio * pitch;
    double offset = input.currentX - anchorX;
    Update result;
    while (offset >= threshold && result.stepDeltas.size() < maxStepsPerUpdate) {
        result.stepDeltas.push_back(-1);
        anchorX += pitch;
        ++stepsEmitted;
        offset = input.currentX - anchorX;
    }
    while (offset <= -threshold && result.stepDeltas.size() < maxStepsPerUpdate) {
        result.stepDeltas.push_back(+1);
        anchorX -= pitch;
        ++stepsEmitted;
        offset = input.currentX - anchorX;
    }
    result.dragFraction = std::clamp(offset / pitch, -maxDragFraction, maxDragFraction);
    return result;
}

int64_t OVFerrisWheelTurntable::finishFlickDelta(double displacementX, double minDisplacement,
                                                 double minVelocity) const {
    return OVFerrisWheelCursorMath::flickStepDelta({
        .emittedSteps = stepsEmitted,
        .displacementX = displacementX,
        .velocityX = velocityX,
        .minDisplacement = minDisplacement,
        .minVelocity = minVelocity,
    });
}

}  // namespace orvane
