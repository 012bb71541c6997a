#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

enum class WindowDriftRestoreAction : uint8_t { alreadyOnStage, raiseSameAppSibling, restoreAcrossSpaceOrStage };

// `explicitRequest` is the client asking for a window itself ("explicit" is a C++ keyword).
enum class WindowConnectRestoreSource : uint8_t { explicitRequest, livePreMirror, savedPreTeardownFallback, none };
// The case name, "explicit" for explicitRequest: what log lines show.
std::string_view toString(WindowConnectRestoreSource source);

// Which window the host brings back: after the focused window drifted away
// from the stage (another app came to the front, or a sibling window of the
// same app covered it), and when a stream starts (the client's explicit
// request, the anchor taken before mirroring, or the one saved before the
// last teardown while it is young enough). Decides only; the rail engine and
// the session raise and restore.
struct WindowDriftRestorePolicy {
    // The smallest window that counts as a full window on the stage, points.
    static constexpr double minFullStageWindowWidth = 240;
    static constexpr double minFullStageWindowHeight = 160;

    // Restore across spaces or stages unless the expected app is in front with
    // a full window; raise a sibling when that window is not the expected one
    // (a known number); otherwise nothing is to be done.
    [[nodiscard]] static WindowDriftRestoreAction evaluate(int32_t expectedPID, int64_t expectedWindowNumber,
                                                           int32_t actualFrontPID,
                                                           std::optional<int64_t> topmostFullWindowIDForExpectedPID);

    // After activating the target app: escalate unless it is in front with a
    // full window on the stage.
    [[nodiscard]] static bool shouldEscalateAfterActivation(int32_t targetPID, int32_t actualFrontPID,
                                                            bool targetHasFullWindowOnStage);

    struct ConnectRestoreInput {
        std::optional<uint32_t> explicitWindowID{};  // any value, 0 included, is a request
        std::optional<std::string_view> explicitBundleID{};
        std::optional<std::string_view> livePreMirrorAnchorID{};
        std::optional<std::string_view> savedPreTeardownAnchorID{};
        double savedAgeSeconds = 0;
        double maxSavedTTLSeconds = 0;  // inclusive; the session passes two hours
    };

    // The first that applies: an explicit window id, or a bundle id that is
    // not blank; a non-empty live anchor; a non-empty saved anchor aged 0 to
    // maxSavedTTLSeconds; else none.
    [[nodiscard]] static WindowConnectRestoreSource resolveConnectRestoreTarget(const ConnectRestoreInput& input);
};

}  // namespace orvane
