#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/rail/OVFerrisWheelReconcileDecision.h"

namespace orvane {

// The carousel's arithmetic and decisions: cursor indices that wrap around
// the rail, flick steps, whether a pushed rail or foreground report may move
// the carousel, and the title under each slot. Pure functions; the host uses
// the index math for its rail steps, the rest serves a connecting app.
//
// The index math is exact over all of int64_t: no intermediate value leaves
// the range, for any index, delta or count.
struct OVFerrisWheelCursorMath {
    // index mod count in 0…count − 1, negative indices included; 0 for a
    // count of 0 or less.
    [[nodiscard]] static int64_t wrappedIndex(int64_t index, int64_t count);

    // (index + delta) mod count, both wrapped first; 0 for a count of 0 or less.
    [[nodiscard]] static int64_t advancedIndex(int64_t index, int64_t delta, int64_t count);

    // The shorter signed way from the cursor to the index around the rail; a
    // tie keeps the sign of the plain difference (count 4: 0 → 2 is +2, 2 → 0
    // is −2). 0 for a count of 0 or less.
    [[nodiscard]] static int64_t shortestStepDelta(int64_t fromCursor, int64_t toIndex, int64_t count);

    struct CursorAfterRemoval {
        int64_t activeIndex = 0;
        int64_t unwrappedCursor = 0;

        friend bool operator==(const CursorAfterRemoval&, const CursorAfterRemoval&) = default;
    };

    // Where the cursor goes when the item at removedIndex leaves a rail of
    // oldCount: back by one when the removed item was before it, else onto
    // the item that followed, held inside the shorter rail.
    [[nodiscard]] static CursorAfterRemoval cursorAfterRemoval(int64_t oldActiveIndex, int64_t removedIndex,
                                                               int64_t oldCount);

    struct FlickInput {
        int64_t emittedSteps = 0;
        double displacementX = 0;  // points
        double velocityX = 0;      // points per second
        double minDisplacement = 0;
        double minVelocity = 0;
    };

    // One step for a drag that ended without stepping: by its displacement
    // when it travelled far enough, else by its velocity when it was fast
    // enough. A flick to the left (negative) advances (+1), to the right goes
    // back (−1); anything else, NaN included, is 0.
    [[nodiscard]] static int64_t flickStepDelta(const FlickInput& input);

    struct ForegroundHintInput {
        bool isUserInteracting = false;
        std::optional<std::string_view> pendingFocusTargetID{};
        bool isWithinOptimisticWindow = false;
        bool isRailLocked = false;
        std::optional<std::string_view> activeBundleID{};
        std::string_view incomingBundleID{};
    };

    // Whether the host's report of a new foreground app may move the carousel:
    // never while the user touches it, a focus is pending or the optimistic
    // window runs; while the rail is locked only for another app than the
    // active one (bundle ids compared without ASCII case).
    [[nodiscard]] static bool shouldApplyForegroundHint(const ForegroundHintInput& input);

    struct AuthoritativeRailInput {
        std::span<const std::string> currentIDs{};  // what the carousel shows
        int64_t currentActiveIndex = 0;
        int64_t currentUnwrappedCursor = 0;
        std::span<const std::string> incomingIDs{};  // what the host pushed
        int64_t incomingActiveIndex = 0;             // clamped into the pushed rail
        std::optional<std::string_view> pendingFocusTargetID{};
        std::optional<std::string_view> preSpinActiveID{};
        std::span<const std::string> localDispatchedIDs{};  // focus requests this carousel sent
        bool isWithinOptimisticWindow = false;
        bool hasRetriedPendingFocus = false;
        bool isUserInteracting = false;
        bool respectOptimisticWithoutPending = false;
        bool allowAnimation = false;
        bool allowRetryPendingFocus = false;
    };

    // Reconciles a pushed rail with what the carousel shows optimistically.
    // Inside the optimistic window a pending focus the host has not caught up
    // with keeps the carousel as it is (and is sent again once, while
    // hasRetriedPendingFocus is false) unless somebody else changed the focus;
    // otherwise the same rail spins the short way to the new active window
    // and a different rail is shown in place. A spin that would carry the
    // unwrapped cursor beyond int64_t restarts it at the active index.
    [[nodiscard]] static OVFerrisWheelReconcileDecision reconcileAuthoritativeRail(const AuthoritativeRailInput& input);

    // The title under a carousel slot: the window title without the app's
    // name when the title ends in " - ", " — ", " – ", " | " or " · " and the
    // app's name; the app's name for an empty title or one equal to it in any
    // letter case; "<app> · <title>" when the title does not name the app.
    // Zero-width spaces and byte-order marks are dropped, both texts trimmed,
    // and compared by canonical equivalence and full Unicode case mapping;
    // the result is in composed form (NFC). "窗口" when both are empty.
    [[nodiscard]] static std::string formattedCarouselTitle(std::string_view windowTitle, std::string_view appName);
};

}  // namespace orvane
