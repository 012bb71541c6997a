#include "core/rail/WindowDriftRestorePolicy.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace window_drift_restore_policy_test {
namespace {

using Policy = WindowDriftRestorePolicy;
using Action = WindowDriftRestoreAction;
using Source = WindowConnectRestoreSource;

TEST(WindowDriftRestorePolicyTest, Evaluate) {
    struct Case {
        const char* what;
        int32_t expectedPID;
        int64_t expectedWindowNumber;
        int32_t actualFrontPID;
        std::optional<int64_t> topmost;
        Action expected;
    };
    const Case cases[] = {
        {"another app in front", 10, 5, 11, 5, Action::restoreAcrossSpaceOrStage},
        {"the app in front without a full window", 10, 5, 10, std::nullopt, Action::restoreAcrossSpaceOrStage},
        {"a sibling on top", 10, 5, 10, 6, Action::raiseSameAppSibling},
        {"the window on top", 10, 5, 10, 5, Action::alreadyOnStage},
        {"no window number expected", 10, 0, 10, 6, Action::alreadyOnStage},
        {"negative window number", 10, -3, 10, 6, Action::alreadyOnStage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Policy::evaluate(c.expectedPID, c.expectedWindowNumber, c.actualFrontPID, c.topmost), c.expected)
            << c.what;
    }
}

TEST(WindowDriftRestorePolicyTest, EscalateAfterActivation) {
    EXPECT_FALSE(Policy::shouldEscalateAfterActivation(10, 10, true));
    EXPECT_TRUE(Policy::shouldEscalateAfterActivation(10, 10, false));
    EXPECT_TRUE(Policy::shouldEscalateAfterActivation(10, 11, true));
    EXPECT_TRUE(Policy::shouldEscalateAfterActivation(10, 11, false));
}

TEST(WindowDriftRestorePolicyTest, ConnectRestoreTarget) {
    constexpr double ttl = 7200;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Policy::ConnectRestoreInput input;
        Source expected;
    };
    const Case cases[] = {
        {"explicit window 0", {.explicitWindowID = 0u, .livePreMirrorAnchorID = "wid:3"}, Source::explicitRequest},
        {"explicit bundle",
         {.explicitBundleID = "com.example.a", .livePreMirrorAnchorID = "wid:3"},
         Source::explicitRequest},
        {"blank bundle, live anchor",
         {.explicitBundleID = " \n", .livePreMirrorAnchorID = "wid:3"},
         Source::livePreMirror},
        {"live anchor is not trimmed", {.livePreMirrorAnchorID = " "}, Source::livePreMirror},
        {"empty live anchor, saved one",
         {.livePreMirrorAnchorID = "",
          .savedPreTeardownAnchorID = "wid:4",
          .savedAgeSeconds = 10,
          .maxSavedTTLSeconds = ttl},
         Source::savedPreTeardownFallback},
        {"saved exactly 7200 s ago",
         {.savedPreTeardownAnchorID = "wid:4", .savedAgeSeconds = 7200, .maxSavedTTLSeconds = ttl},
         Source::savedPreTeardownFallback},
        {"saved 0 s ago",
         {.savedPreTeardownAnchorID = "wid:4", .savedAgeSeconds = 0, .maxSavedTTLSeconds = ttl},
         Source::savedPreTeardownFallback},
        {"saved too long ago",
         {.savedPreTeardownAnchorID = "wid:4", .savedAgeSeconds = 7200.001, .maxSavedTTLSeconds = ttl},
         Source::none},
        {"saved −1 s ago",
         {.savedPreTeardownAnchorID = "wid:4", .savedAgeSeconds = -1, .maxSavedTTLSeconds = ttl},
         Source::none},
        {"age not a number",
         {.savedPreTeardownAnchorID = "wid:4", .savedAgeSeconds = nan, .maxSavedTTLSeconds = ttl},
         Source::none},
        {"empty saved anchor",
         {.savedPreTeardownAnchorID = "", .savedAgeSeconds = 1, .maxSavedTTLSeconds = ttl},
         Source::none},
        {"nothing", {}, Source::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Policy::resolveConnectRestoreTarget(c.input), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace window_drift_restore_policy_test
}  // namespace orvane
