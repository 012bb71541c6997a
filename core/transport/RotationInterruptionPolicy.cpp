#include "core/transport/RotationInterruptionPolicy.h"

namespace orvane {

RotationResumeOutcome RotationInterruptionPolicy::resolveOnForeground(const ForegroundInput& input) {
    if (!input.wasInterrupted) return RotationResumeOutcome::idle();
    const OrientationGeneration next = input.generation.next();
    if (!input.streamAxis) return RotationResumeOutcome::reissue(input.deviceAxis, next);
    if (*input.streamAxis == input.deviceAxis) return RotationResumeOutcome::cancelStaleHold();
    if (input.inFlightTarget == input.deviceAxis) return RotationResumeOutcome::rearmHold(input.deviceAxis, next);
    return RotationResumeOutcome::reissue(input.deviceAxis, next);
}

bool RotationInterruptionPolicy::mustClearRotationState(std::optional<std::string_view> previousHostID,
                                                        std::optional<std::string_view> nextHostID) {
    return !previousHostID || !nextHostID || *previousHostID != *nextHostID;
}

}  // namespace orvane
