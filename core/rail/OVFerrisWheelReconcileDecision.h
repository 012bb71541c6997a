#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvane {

// What the carousel does with a rail the host pushed: keep what it shows
// (and perhaps send its pending focus again), show the pushed rail with a
// spin to the new cursor or without animation, or ignore the push while the
// user touches the carousel. The unwrapped cursor counts positions without
// wrapping around, so a spin can go on in one direction; the active index is
// that position wrapped into the rail.
struct OVFerrisWheelReconcileDecision {
    enum class Kind : uint8_t { keepOptimistic, applyAnimated, applySilent, ignoreInteractionActive };

    Kind kind = Kind::ignoreInteractionActive;
    std::optional<std::string> retryPendingFocusID{};  // keepOptimistic: the focus request to send again
    int64_t activeIndex = 0;                           // applyAnimated, applySilent
    int64_t unwrappedCursor = 0;                       // applyAnimated, applySilent
    bool clearPendingFocus = false;                    // applySilent

    [[nodiscard]] static OVFerrisWheelReconcileDecision keepOptimistic(std::optional<std::string> retryPendingFocusID) {
        return {.kind = Kind::keepOptimistic, .retryPendingFocusID = std::move(retryPendingFocusID)};
    }
    [[nodiscard]] static OVFerrisWheelReconcileDecision applyAnimated(int64_t activeIndex, int64_t unwrappedCursor) {
        return {.kind = Kind::applyAnimated, .activeIndex = activeIndex, .unwrappedCursor = unwrappedCursor};
    }
    [[nodiscard]] static OVFerrisWheelReconcileDecision applySilent(int64_t activeIndex, int64_t unwrappedCursor,
                                                                    bool clearPendingFocus) {
        return {.kind = Kind::applySilent,
                .activeIndex = activeIndex,
                .unwrappedCursor = unwrappedCursor,
                .clearPendingFocus = clearPendingFocus};
    }
    [[nodiscard]] static OVFerrisWheelReconcileDecision ignoreInteractionActive() { return {}; }

    friend bool operator==(const OVFerrisWheelReconcileDecision&, const OVFerrisWheelReconcileDecision&) = default;
};

}  // namespace orvane
