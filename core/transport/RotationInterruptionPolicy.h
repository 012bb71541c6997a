#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/transport/OrientationTransitionPolicy.h"

namespace orvane {

// What the rotation controller does when the app returns to the foreground.
struct RotationResumeOutcome {
    enum class Kind : uint8_t {
        reissue,          // ask the host again for `target` under `generation`
        rearmHold,        // the request is still on its way: hide the picture again and wait
        idle,             // nothing was interrupted
        cancelStaleHold,  // the stream already has the device's orientation
    };

    Kind kind = Kind::idle;
    OrientationAxis target = OrientationAxis::portrait;  // reissue and rearmHold only
    OrientationGeneration generation{};                  // reissue and rearmHold only

    [[nodiscard]] static RotationResumeOutcome reissue(OrientationAxis target, OrientationGeneration generation) {
        return {Kind::reissue, target, generation};
    }
    [[nodiscard]] static RotationResumeOutcome rearmHold(OrientationAxis target, OrientationGeneration generation) {
        return {Kind::rearmHold, target, generation};
    }
    [[nodiscard]] static RotationResumeOutcome idle() { return {Kind::idle}; }
    [[nodiscard]] static RotationResumeOutcome cancelStaleHold() { return {Kind::cancelStaleHold}; }
    friend bool operator==(const RotationResumeOutcome&, const RotationResumeOutcome&) = default;
};

// Resumes a rotation that the app's trip to the background cut short, and
// says when rotation state belongs to another host and must go.
struct RotationInterruptionPolicy {
    struct ForegroundInput {
        bool wasInterrupted = false;
        std::optional<OrientationAxis> inFlightTarget{};  // the orientation last asked of the host
        std::optional<OrientationAxis> streamAxis{};      // the orientation the stream has
        OrientationAxis deviceAxis = OrientationAxis::portrait;
        OrientationGeneration generation{};
    };

    // Not interrupted: idle. The stream already matching the device: cancel
    // the stale hold. Otherwise ask again under the next generation, or only
    // re-arm the hold when the request in flight already asks for the device's
    // orientation; with no stream orientation known, always ask again.
    [[nodiscard]] static RotationResumeOutcome resolveOnForeground(const ForegroundInput& input);

    // False only for two equal identifiers.
    [[nodiscard]] static bool mustClearRotationState(std::optional<std::string_view> previousHostID,
                                                     std::optional<std::string_view> nextHostID);
};

}  // namespace orvane
