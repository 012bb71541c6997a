#pragma once

#include <cstdint>
#include <string_view>

namespace orvane {

// Start-up rules of the app that connects to hosts: whether to warm the
// signalling path at once, whether a pairing link may connect by itself, and
// whether coming to the foreground refreshes the home screen's discovery.
// The app owns the timers and the discovery.
struct ColdLaunchStartupPolicy {
    // Wait after the first frame before the remaining start-up work.
    static constexpr uint64_t postFirstFrameBootstrapDelayMs = 180;
    static constexpr uint64_t postFirstFrameBootstrapDelayNs = postFirstFrameBootstrapDelayMs * 1'000'000;
    // Foreground refreshes closer together than this are one refresh.
    static constexpr double foregroundRefreshDebounceSeconds = 1.5;

    [[nodiscard]] static bool shouldPrewarmSignalingOnBootstrap(int64_t savedHostCount);

    // False only when the link's first query item named "autoConnect" (in any
    // letter case) has the value "0", "false" or "no" (likewise, blanks around
    // it trimmed). Anything that is no URL (UrlComponents), or has no such
    // item or no value, connects.
    [[nodiscard]] static bool shouldAutoConnectPairingURL(std::string_view url);

    struct HomeDiscoveryRefreshInput {
        bool hasBootstrapped = false;
        bool wasBackground = false;
        bool hasSavedHosts = false;
        bool hasAnyReachableHost = false;
        double secondsSinceLastRefresh = 0;
    };

    // After bootstrap: always when returning from the background; else once
    // the debounce has passed, unless a saved host is already reachable.
    [[nodiscard]] static bool shouldRefreshHomeDiscoveryOnActivate(const HomeDiscoveryRefreshInput& input);
};

}  // namespace orvane
