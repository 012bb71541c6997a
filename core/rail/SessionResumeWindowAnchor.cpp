#include "core/rail/SessionResumeWindowAnchor.h"

#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

using Anchor = SessionResumeWindowAnchor;

std::optional<uint32_t> unlessZero(std::optional<uint32_t> windowID) {
    if (windowID == 0u) return std::nullopt;
    return windowID;
}

Anchor anchorFor(std::string bundleID, std::optional<uint32_t> windowID, std::string appName) {
    return Anchor{.bundleID = std::move(bundleID), .windowID = windowID, .appName = std::move(appName)};
}

}  // namespace

std::optional<std::string> SessionResumeWindowAnchor::acceptableBundleID(const std::optional<std::string>& candidate,
                                                                         std::optional<uint32_t> windowID,
                                                                         const BundleSet& excludedBundles) {
    if (!candidate) return std::nullopt;
    const std::string_view bundle = trimmedWhitespaceAndNewlines(*candidate);
    if (bundle.empty()) return std::nullopt;
    if (bundle == finderBundleID) {
        if (windowID.value_or(0) == 0) return std::nullopt;
        return std::string(bundle);
    }
    if (excludedBundles.contains(bundle)) return std::nullopt;
    return std::string(bundle);
}

bool SessionResumeWindowAnchor::isExcludedBundle(const std::optional<std::string>& bundleID,
                                                 std::optional<uint32_t> windowNumber,
                                                 const BundleSet& excludedBundles) {
    return !acceptableBundleID(bundleID, windowNumber, excludedBundles);
}

std::optional<SessionResumeWindowAnchor> SessionResumeWindowAnchor::resolveAuthoritative(
    const AuthoritativeSources& sources, const BundleSet& excluded) {
    const auto& s = sources;
    // The last active app's window is only this app's window when it is the
    // same app (both unknown counts as the same).
    const auto lastActiveWindowOf = [&](const std::optional<std::string>& bundleID) {
        return s.lastActiveBundleID == bundleID ? s.lastActiveWindowID : std::nullopt;
    };
    const std::string focusedOrLastName = s.focusedAppName.value_or(s.lastActiveAppName.value_or(""));

    if (const auto& rail = s.railActive) {
        std::optional<uint32_t> windowID = unlessZero(rail->windowNumber);
        if (!windowID && s.configBundleID == rail->bundleID) windowID = s.configWindowID;
        if (auto bundle = acceptableBundleID(rail->bundleID, windowID, excluded)) {
            Anchor anchor =
                anchorFor(std::move(*bundle), windowID, rail->appName.empty() ? focusedOrLastName : rail->appName);
            if (!rail->id.empty()) anchor.railID = rail->id;
            return anchor;
        }
    }

    std::optional<uint32_t> configWindowID = unlessZero(s.configWindowID);
    if (!configWindowID) configWindowID = lastActiveWindowOf(s.configBundleID);
    if (auto bundle = acceptableBundleID(s.configBundleID, configWindowID, excluded)) {
        return anchorFor(std::move(*bundle), configWindowID, focusedOrLastName);
    }

    const std::optional<uint32_t> focusedWindowID = lastActiveWindowOf(s.focusedBundleID);
    if (auto bundle = acceptableBundleID(s.focusedBundleID, focusedWindowID, excluded)) {
        return anchorFor(std::move(*bundle), focusedWindowID, focusedOrLastName);
    }

    const std::optional<uint32_t> lastWindowID = unlessZero(s.lastActiveWindowID);
    if (auto bundle = acceptableBundleID(s.lastActiveBundleID, lastWindowID, excluded)) {
        return anchorFor(std::move(*bundle), lastWindowID, s.lastActiveAppName.value_or(""));
    }
    return std::nullopt;
}

bool SessionResumeWindowAnchor::matches(std::string_view otherBundleID, std::optional<uint32_t> otherWindowID) const {
    if (otherBundleID.empty() || otherBundleID != bundleID) return false;
    if (windowID.value_or(0) == 0 || otherWindowID.value_or(0) == 0) return true;
    return *windowID == *otherWindowID;
}

bool SessionResumeWindowAnchor::shouldSuppressDriftedUpdate(bool isLocked, std::string_view incomingBundleID,
                                                            std::optional<uint32_t> incomingWindowID) const {
    if (!isLocked) return false;
    if (incomingBundleID.empty() || incomingBundleID != bundleID) return true;
    if (!windowID) return false;
    return *windowID != 0 && incomingWindowID.value_or(0) != 0 && *incomingWindowID != *windowID;
}

}  // namespace orvane
