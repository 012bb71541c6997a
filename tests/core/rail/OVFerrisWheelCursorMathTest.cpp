#include "core/rail/OVFerrisWheelCursorMath.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace {

using Math = OVFerrisWheelCursorMath;

constexpr int64_t min = std::numeric_limits<int64_t>::min();
constexpr int64_t max = std::numeric_limits<int64_t>::max();

// The same rules in 128-bit arithmetic, where nothing can overflow.
using Wide = __int128;
Wide wideWrapped(Wide i, Wide n) { return n <= 0 ? 0 : ((i % n) + n) % n; }
Wide wideReference(int fn, Wide a, Wide b, Wide n) {
    if (n <= 0) return 0;
    switch (fn) {
        case 0: return wideWrapped(a, n);
        case 1: return (wideWrapped(a, n) + wideWrapped(b, n)) % n;
        case 2: {
            Wide d = wideWrapped(b, n) - wideWrapped(a, n);
            if (d > n / 2) d -= n;
            if (d < -(n / 2)) d += n;
            return d;
        }
        default: {
            if (n - 1 <= 0) return 0;
            const Wide w = wideWrapped(a, n);
            return b < w ? (w > 1 ? w : 1) - 1 : (n - 2 < w ? n - 2 : w);
        }
    }
}

TEST(OVFerrisWheelCursorMathTest, IndexMath) {
    enum Fn { wrapped, advanced, shortest, removal };
    struct Case {
        Fn fn;
        int64_t a;  // index, cursor or old active index
        int64_t b;  // delta, target index or removed index
        int64_t count;
        int64_t expected;
    };
    const Case cases[] = {
        {wrapped, -1, 0, 5, 4},
        {wrapped, 7, 0, 0, 0},
        {advanced, 4, 1, 5, 0},
        {advanced, 0, -1, 5, 4},
        {advanced, 2, -7, 5, 0},
        {shortest, 4, 0, 5, 1},
        {shortest, 0, 3, 5, -2},
        {shortest, 0, 2, 4, 2},
        {shortest, 2, 0, 4, -2},
        {removal, 3, 1, 5, 2},
        {removal, 4, 4, 5, 3},
        {removal, 0, 0, 1, 0},
        // Counts of 0, 1 and below.
        {wrapped, 3, 0, 1, 0},
        {advanced, 3, 9, 1, 0},
        {advanced, 3, 9, 0, 0},
        {shortest, 3, 9, 1, 0},
        {shortest, 3, 9, -4, 0},
        {removal, 0, 0, 0, 0},
        {removal, 2, 1, -3, 0},
        // The ends of int64_t: −2⁶³ ≡ 2 and 2⁶³ − 1 ≡ 2 (mod 5).
        {wrapped, min, 0, 5, 2},
        {wrapped, max, 0, 5, 2},
        {wrapped, min, 0, max, max - 1},
        {wrapped, max, 0, max, 0},
        {wrapped, -1, 0, max, max - 1},
        {wrapped, 5, 0, min, 0},
        {advanced, min, min, 5, 4},
        {advanced, max, max, 5, 4},
        {advanced, max - 1, max - 1, max, max - 2},
        {advanced, 0, min, max, max - 1},
        {advanced, max, 1, max, 1},
        {advanced, 3, 4, min, 0},
        {shortest, min, max, max, 1},
        {shortest, 0, max - 1, max, -1},
        {shortest, min, 0, 5, -2},
        {shortest, max, min, 5, 0},
        {shortest, 1, 2, min, 0},
        {removal, max, 0, max, 0},
        {removal, max - 1, 0, max, max - 2},
        {removal, min, min, min, 0},
        {removal, 3, max, 5, 3},
        {removal, -1, min, 5, 3},
        {removal, min, max, max, max - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fn " << c.fn << " (" << c.a << ", " << c.b << ", " << c.count << ")");
        int64_t result = 0;
        switch (c.fn) {
            case wrapped: result = Math::wrappedIndex(c.a, c.count); break;
            case advanced: result = Math::advancedIndex(c.a, c.b, c.count); break;
            case shortest: result = Math::shortestStepDelta(c.a, c.b, c.count); break;
            case removal: {
                const auto removed = Math::cursorAfterRemoval(c.a, c.b, c.count);
                EXPECT_EQ(removed.activeIndex, removed.unwrappedCursor);
                result = removed.activeIndex;
                break;
            }
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(wideReference(c.fn, c.a, c.b, c.count) == c.expected);
    }
}

}  // namespace
}  // namespace orvane
