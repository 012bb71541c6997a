#include "core/rail/OVFerrisWheelCursorMath.h"

#include <algorithm>

namespace orvane {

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

}  // namespace orvane
