#pragma once

#include <cstdint>

namespace orvane {

// The carousel's arithmetic: cursor indices that wrap around the rail. Pure
// functions; the host uses them for its rail steps.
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
};

}  // namespace orvane
