#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane {

// Client side: the window the client returns to when it resumes a session,
// remembered from the window rail or, failing that, from the configuration
// and the apps last seen in front. While a resume lock holds, reports of
// other windows are ignored so that the resumed window is not lost to a
// passing focus change. The client owns the lock's timing.
struct SessionResumeWindowAnchor {
    std::optional<std::string> railID{};  // when the window came from the rail
    std::string bundleID{};
    std::optional<uint32_t> windowID{};  // window-server number, when known
    std::string appName{};

    // How long the resume lock holds, normally and after a reconnect.
    static constexpr double defaultLockDurationSeconds = 3.5;
    static constexpr double reconnectLockDurationSeconds = 20;
    static constexpr std::string_view finderBundleID = "com.apple.finder";

    using BundleSet = std::set<std::string, std::less<>>;

    // The candidate trimmed of surrounding white space and line breaks, or
    // nothing when it is absent or blank, when it is the Finder without a
    // window (absent or 0: the Finder always has its desktop, so only a real
    // window is worth resuming), or when the excluded set holds it. The
    // excluded set is not consulted for the Finder with a window.
    static std::optional<std::string> acceptableBundleID(const std::optional<std::string>& candidate,
                                                         std::optional<uint32_t> windowID,
                                                         const BundleSet& excludedBundles);

    // True for an absent or blank id, for the Finder without a window, and
    // for an excluded app other than the Finder; the same verdict as
    // acceptableBundleID gives.
    [[nodiscard]] static bool isExcludedBundle(const std::optional<std::string>& bundleID,
                                               std::optional<uint32_t> windowNumber, const BundleSet& excludedBundles);

    // The rail's active window as the caller knows it.
    struct RailActiveWindow {
        std::string id{};
        std::string bundleID{};
        uint32_t windowNumber = 0;  // 0: unknown
        std::string appName{};
    };

    struct AuthoritativeSources {
        std::optional<RailActiveWindow> railActive{};
        std::optional<std::string> configBundleID{};
        std::optional<uint32_t> configWindowID{};
        std::optional<std::string> focusedBundleID{};
        std::optional<std::string> focusedAppName{};
        std::optional<std::string> lastActiveBundleID{};
        std::optional<uint32_t> lastActiveWindowID{};
        std::optional<std::string> lastActiveAppName{};
    };

    // The anchor from the first source with an acceptable bundle: the rail's
    // active window, the configured app, the focused app, the app last
    // active. Window numbers are carried over from the last active app only
    // where it is the same app; a missing app name comes from the next
    // source that has one (present counts, even when empty), else "".
    [[nodiscard]] static std::optional<SessionResumeWindowAnchor> resolveAuthoritative(
        const AuthoritativeSources& sources, const BundleSet& excludedBundles);

    // Whether a report names this anchor's window: the same bundle (exactly),
    // and window numbers that do not contradict (either unknown or 0 agrees).
    [[nodiscard]] bool matches(std::string_view bundleID, std::optional<uint32_t> windowID) const;

    // While the resume lock holds: drop reports of another app, or of another
    // window of this app when both numbers are known and not 0.
    [[nodiscard]] bool shouldSuppressDriftedUpdate(bool isLocked, std::string_view incomingBundleID,
                                                   std::optional<uint32_t> incomingWindowID) const;

    friend bool operator==(const SessionResumeWindowAnchor&, const SessionResumeWindowAnchor&) = default;
};

}  // namespace orvane
