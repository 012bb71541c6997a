#include "core/rail/WindowDriftRestorePolicy.h"

#include "core/common/TextUtilities.h"

namespace orvane {

WindowDriftRestoreAction WindowDriftRestorePolicy::evaluate(int32_t expectedPID, int64_t expectedWindowNumber,
                                                            int32_t actualFrontPID,
                                                            std::optional<int64_t> topmostFullWindowIDForExpectedPID) {
    if (actualFrontPID != expectedPID || !topmostFullWindowIDForExpectedPID) {
        return WindowDriftRestoreAction::restoreAcrossSpaceOrStage;
    }
    if (expectedWindowNumber > 0 && *topmostFullWindowIDForExpectedPID != expectedWindowNumber) {
        return WindowDriftRestoreAction::raiseSameAppSibling;
    }
    return WindowDriftRestoreAction::alreadyOnStage;
}

bool WindowDriftRestorePolicy::shouldEscalateAfterActivation(int32_t targetPID, int32_t actualFrontPID,
                                                             bool targetHasFullWindowOnStage) {
    return actualFrontPID != targetPID || !targetHasFullWindowOnStage;
}

std::string_view toString(WindowConnectRestoreSource source) {
    switch (source) {
        case WindowConnectRestoreSource::explicitRequest: return "explicit";
        case WindowConnectRestoreSource::livePreMirror: return "livePreMirror";
        case WindowConnectRestoreSource::savedPreTeardownFallback: return "savedPreTeardownFallback";
        case WindowConnectRestoreSource::none: return "none";
    }
    return "none";
}

WindowConnectRestoreSource WindowDriftRestorePolicy::resolveConnectRestoreTarget(const ConnectRestoreInput& input) {
    if (input.explicitWindowID) return WindowConnectRestoreSource::explicitRequest;
    if (input.explicitBundleID && !trimmedWhitespaceAndNewlines(*input.explicitBundleID).empty()) {
        return WindowConnectRestoreSource::explicitRequest;
    }
    if (input.livePreMirrorAnchorID && !input.livePreMirrorAnchorID->empty()) {
        return WindowConnectRestoreSource::livePreMirror;
    }
    if (input.savedPreTeardownAnchorID && !input.savedPreTeardownAnchorID->empty() && input.savedAgeSeconds >= 0 &&
        input.savedAgeSeconds <= input.maxSavedTTLSeconds) {
        return WindowConnectRestoreSource::savedPreTeardownFallback;
    }
    return WindowConnectRestoreSource::none;
}

}  // namespace orvane
