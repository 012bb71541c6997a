#include "core/rail/OVFerrisWheelCursorMath.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace orvane {
namespace {

using Math = OVFerrisWheelCursorMath;
using Decision = OVFerrisWheelReconcileDecision;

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
        SCOPED_TRACE(::testing::Message() << "fn " << c.fn << " (" << c.a << ", " << c.b << ", " << c.count << ")");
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

TEST(OVFerrisWheelCursorMathTest, FlickStepDelta) {
    struct Case {
        Math::FlickInput input;
        int64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{.emittedSteps = 1, .displacementX = -300, .velocityX = -900, .minDisplacement = 16, .minVelocity = 240}, 0},
        {{0, -30, 0, 16, 240}, +1},
        {{0, 30, -900, 16, 240}, -1},  // displacement decides before velocity
        {{0, 5, 300, 16, 240}, -1},
        {{0, -5, -240, 16, 240}, +1},
        {{0, -15.9, 239.9, 16, 240}, 0},
        {{0, nan, nan, 16, 240}, 0},
        {{0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Math::flickStepDelta(c.input), c.expected) << c.input.displacementX << " " << c.input.velocityX;
    }
}

TEST(OVFerrisWheelCursorMathTest, ForegroundHint) {
    using Input = Math::ForegroundHintInput;
    struct Case {
        const char* what;
        Input input;
        bool expected;
    };
    const Case cases[] = {
        {"plain", {.incomingBundleID = "com.example.a"}, true},
        {"touching", {.isUserInteracting = true}, false},
        {"focus pending", {.pendingFocusTargetID = ""}, false},
        {"optimistic window", {.isWithinOptimisticWindow = true}, false},
        {"locked, same app in other case",
         {.isRailLocked = true, .activeBundleID = " COM.Example.A", .incomingBundleID = "com.example.a\n"},
         false},
        {"locked, other app",
         {.isRailLocked = true, .activeBundleID = "com.example.a", .incomingBundleID = "com.example.b"},
         true},
        {"locked, blank active", {.isRailLocked = true, .activeBundleID = " ", .incomingBundleID = "x"}, true},
        {"locked, no active", {.isRailLocked = true, .incomingBundleID = "x"}, true},
        {"unlocked, same app", {.activeBundleID = "x", .incomingBundleID = "x"}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Math::shouldApplyForegroundHint(c.input), c.expected) << c.what;
    }
}

TEST(OVFerrisWheelCursorMathTest, ReconcileAuthoritativeRail) {
    const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
    const std::vector<std::string> three = {"a", "b", "c"};
    const std::vector<std::string> none;
    const std::vector<std::string> dispatchedA = {"a"};
    // The carousel shows five windows with the cursor on e (unwrapped 9);
    // the host pushes the same rail with a active.
    const Math::AuthoritativeRailInput base{
        .currentIDs = five,
        .currentActiveIndex = 4,
        .currentUnwrappedCursor = 9,
        .incomingIDs = five,
        .incomingActiveIndex = 0,
        .allowAnimation = true,
        .allowRetryPendingFocus = true,
    };
    struct Case {
        const char* what;
        Math::AuthoritativeRailInput input;
        Decision expected;
    };
    const auto with = [&](auto change) {
        Math::AuthoritativeRailInput input = base;
        change(input);
        return input;
    };
    using In = Math::AuthoritativeRailInput;
    const Case cases[] = {
        {"spins the short way", base, Decision::applyAnimated(0, 10)},
        {"touching", with([](In& i) { i.isUserInteracting = true; }), Decision::ignoreInteractionActive()},
        {"empty push inside the window", with([&](In& i) {
             i.incomingIDs = none;
             i.isWithinOptimisticWindow = true;
             i.respectOptimisticWithoutPending = true;
         }),
         Decision::keepOptimistic(std::nullopt)},
        {"empty push", with([&](In& i) { i.incomingIDs = none; }), Decision::applySilent(0, 0, true)},
        {"pending not reached: retried", with([](In& i) {
             i.pendingFocusTargetID = "c";
             i.isWithinOptimisticWindow = true;
         }),
         Decision::keepOptimistic("c")},
        {"pending not reached, already retried", with([](In& i) {
             i.pendingFocusTargetID = "c";
             i.isWithinOptimisticWindow = true;
             i.hasRetriedPendingFocus = true;
         }),
         Decision::keepOptimistic(std::nullopt)},
        {"pending not in the pushed rail", with([](In& i) {
             i.pendingFocusTargetID = "z";
             i.isWithinOptimisticWindow = true;
         }),
         Decision::keepOptimistic(std::nullopt)},
        {"no pending, optimistic respected", with([](In& i) {
             i.isWithinOptimisticWindow = true;
             i.respectOptimisticWithoutPending = true;
         }),
         Decision::keepOptimistic(std::nullopt)},
        {"drifted: somebody else focused a", with([](In& i) {
             i.pendingFocusTargetID = "c";
             i.preSpinActiveID = "e";
             i.isWithinOptimisticWindow = true;
         }),
         Decision::applyAnimated(0, 10)},
        {"not drifted: a was asked for here", with([&](In& i) {
             i.pendingFocusTargetID = "c";
             i.preSpinActiveID = "e";
             i.localDispatchedIDs = dispatchedA;
             i.isWithinOptimisticWindow = true;
         }),
         Decision::keepOptimistic("c")},
        {"pending reached, no animation", with([](In& i) {
             i.pendingFocusTargetID = "a";
             i.isWithinOptimisticWindow = true;
             i.allowAnimation = false;
         }),
         Decision::applySilent(0, 0, true)},
        {"already there keeps the unwrapped cursor", with([](In& i) {
             i.currentActiveIndex = 0;
             i.currentUnwrappedCursor = 10;
         }),
         Decision::applySilent(0, 10, true)},
        {"other rail, index clamped", with([&](In& i) {
             i.incomingIDs = three;
             i.incomingActiveIndex = 7;
         }),
         Decision::applySilent(2, 2, true)},
        {"negative index clamped", with([](In& i) { i.incomingActiveIndex = min; }), Decision::applyAnimated(0, 10)},
        {"pending kept while nothing is shown", with([&](In& i) {
             i.currentIDs = none;
             i.pendingFocusTargetID = "c";
             i.isWithinOptimisticWindow = true;
         }),
         Decision::applySilent(0, 0, false)},
        {"shown index outside the rail", with([](In& i) { i.currentActiveIndex = 5; }),
         Decision::applySilent(0, 0, true)},
        // wrappedIndex(max, 5) = 2: a step of +1 to d would leave int64_t.
        {"spin past the top restarts", with([](In& i) {
             i.currentActiveIndex = 2;
             i.currentUnwrappedCursor = max;
             i.incomingActiveIndex = 3;
         }),
         Decision::applyAnimated(3, 3)},
        {"spin below the bottom restarts", with([](In& i) {
             i.currentActiveIndex = 2;
             i.currentUnwrappedCursor = min;
             i.incomingActiveIndex = 1;
         }),
         Decision::applyAnimated(1, 1)},
        {"spin near the top that fits", with([](In& i) {
             i.currentActiveIndex = 2;
             i.currentUnwrappedCursor = max;
             i.incomingActiveIndex = 1;
         }),
         Decision::applyAnimated(1, max - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decision decision = Math::reconcileAuthoritativeRail(c.input);
        EXPECT_EQ(decision, c.expected) << static_cast<int>(decision.kind) << " "
                                        << decision.retryPendingFocusID.value_or("-") << " " << decision.activeIndex
                                        << " " << decision.unwrappedCursor << " " << decision.clearPendingFocus;
    }
}

}  // namespace
}  // namespace orvane
