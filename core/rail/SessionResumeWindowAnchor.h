#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane {

// Client side: the window the client returns to when it resumes a session,
// remembered from the window rail.
struct SessionResumeWindowAnchor {
    std::optional<std::string> railID;
    std::string bundleID;
    std::optional<uint32_t> windowID;
    std::string appName;

    static constexpr std::string_view finderBundleID = "com.apple.finder";

    // The candidate trimmed of surrounding white space and line breaks, or
    // nothing when it is absent or blank, when it is the Finder without a
    // window (absent or 0: the Finder always has its desktop, so only a real
    // window is worth resuming), or when the excluded set holds it. The
    // excluded set is not consulted for the Finder with a window.
    static std::optional<std::string> acceptableBundleID(const std::optional<std::string>& candidate,
                                                         std::optional<uint32_t> windowID,
                                                         const std::set<std::string, std::less<>>& excludedBundles);

    friend bool operator==(const SessionResumeWindowAnchor&, const SessionResumeWindowAnchor&) = default;
};

}  // namespace orvane
