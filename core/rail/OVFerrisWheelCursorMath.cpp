#include "core/rail/OVFerrisWheelCursorMath.h"

#include <algorithm>
#include <cmath>

#include "core/common/TextUtilities.h"

namespace orvane {

using Decision = OVFerrisWheelReconcileDecision;

int64_t OVFerrisWheelCursorMath::wrappedIndex(int64_t index, int64_t count) {
    if (count <= 0) return 0;
    const int64_t remainder = index % count;  // count > 0: defined for every index
    return remainder < 0 ? remainder + count : remainder;
}

int64_t OVFerrisWheelCursorMath::advancedIndex(int64_t index, int64_t delta, int64_t count) {
    if (count <= 0) return 0;
    const int64_t a = wrappedIndex(index, count);
    const int64_t b = wrappedIndex(delta, count);
    // a + b may not fit; count − a always does, and so does each branch.
    return b >= count - a ? b - (count - a) : a + b;
}

int64_t OVFerrisWheelCursorMath::shortestStepDelta(int64_t fromCursor, int64_t toIndex, int64_t count) {
    if (count <= 0) return 0;
    int64_t delta = wrappedIndex(toIndex, count) - wrappedIndex(fromCursor, count);  // in (−count, count)
    const int64_t half = count / 2;
    if (delta > half) delta -= count;
    if (delta < -half) delta += count;
    return delta;
}

OVFerrisWheelCursorMath::CursorAfterRemoval OVFerrisWheelCursorMath::cursorAfterRemoval(int64_t oldActiveIndex,
                                                                                        int64_t removedIndex,
                                                                                        int64_t oldCount) {
    // Tested before counting down, so an old count of INT64_MIN cannot wrap.
    if (oldCount <= 1) return {};
    const int64_t newCount = oldCount - 1;
    const int64_t active = wrappedIndex(oldActiveIndex, oldCount);
    const int64_t cursor = removedIndex < active ? std::max<int64_t>(active, 1) - 1 : std::min(newCount - 1, active);
    return {.activeIndex = cursor, .unwrappedCursor = cursor};
}

int64_t OVFerrisWheelCursorMath::flickStepDelta(const FlickInput& input) {
    if (input.emittedSteps != 0) return 0;
    double motion = 0;
    if (std::fabs(input.displacementX) >= input.minDisplacement) {
        motion = input.displacementX;
    } else if (std::fabs(input.velocityX) >= input.minVelocity) {
        motion = input.velocityX;
    }
    if (motion < 0) return +1;
    if (motion > 0) return -1;
    return 0;
}

bool OVFerrisWheelCursorMath::shouldApplyForegroundHint(const ForegroundHintInput& input) {
    if (input.isUserInteracting || input.pendingFocusTargetID || input.isWithinOptimisticWindow) return false;
    if (input.isRailLocked && input.activeBundleID) {
        const std::string_view active = trimmedWhitespaceAndNewlines(*input.activeBundleID);
        const std::string_view incoming = trimmedWhitespaceAndNewlines(input.incomingBundleID);
        if (!active.empty() && !incoming.empty()) return asciiLowercased(active) != asciiLowercased(incoming);
    }
    return true;
}

Decision OVFerrisWheelCursorMath::reconcileAuthoritativeRail(const AuthoritativeRailInput& input) {
    if (input.isUserInteracting) return Decision::ignoreInteractionActive();
    const std::span<const std::string> current = input.currentIDs;
    const std::span<const std::string> incoming = input.incomingIDs;
    if (incoming.empty()) {
        if (input.isWithinOptimisticWindow && input.respectOptimisticWithoutPending && !current.empty()) {
            return Decision::keepOptimistic(std::nullopt);
        }
        return Decision::applySilent(0, 0, true);
    }

    const auto count = static_cast<int64_t>(incoming.size());
    const int64_t active = std::clamp<int64_t>(input.incomingActiveIndex, 0, count - 1);
    const std::string_view incomingActive = incoming[static_cast<size_t>(active)];
    const auto contains = [](std::span<const std::string> ids, std::string_view id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    const std::optional<std::string_view> pending = input.pendingFocusTargetID;

    // The host's active window is one this carousel never asked for:
    // somebody else changed the focus.
    const bool drifted = input.preSpinActiveID && !input.preSpinActiveID->empty() && pending &&
                         incomingActive != *pending && incomingActive != *input.preSpinActiveID &&
                         !contains(input.localDispatchedIDs, incomingActive);

    if (!current.empty() && !drifted) {
        if (pending && incomingActive != *pending && input.isWithinOptimisticWindow) {
            const bool retry =
                input.allowRetryPendingFocus && !input.hasRetriedPendingFocus && contains(incoming, *pending);
            return Decision::keepOptimistic(retry ? std::optional<std::string>(*pending) : std::nullopt);
        }
        if (!pending && input.respectOptimisticWithoutPending && input.isWithinOptimisticWindow) {
            return Decision::keepOptimistic(std::nullopt);
        }
    }

    const bool clearPending = !pending || incomingActive == *pending || drifted || !input.isWithinOptimisticWindow;
    if (!std::ranges::equal(current, incoming)) return Decision::applySilent(active, active, clearPending);

    const int64_t cursor = input.currentUnwrappedCursor;
    const int64_t shownIndex = input.currentActiveIndex;
    const bool shownIsOther = shownIndex >= 0 && shownIndex < static_cast<int64_t>(current.size()) &&
                              current[static_cast<size_t>(shownIndex)] != incomingActive;
    if (input.allowAnimation && shownIsOther) {
        int64_t target = 0;
        // A cursor this far out has no meaning left to keep: start over.
        if (__builtin_add_overflow(cursor, shortestStepDelta(cursor, active, count), &target)) target = active;
        return Decision::applyAnimated(active, target);
    }
    return Decision::applySilent(active, wrappedIndex(cursor, count) == active ? cursor : active, clearPending);
}

}  // namespace orvane
