#include "core/rail/ColdLaunchStartupPolicy.h"

#include <array>
#include <string>

#include "core/common/TextUtilities.h"
#include "core/common/UnicodeText.h"
#include "core/common/UrlComponents.h"

namespace orvane {

namespace {

constexpr std::string_view autoConnectItemName = "autoconnect";  // lower-cased
constexpr std::array<std::string_view, 3> autoConnectRefusals = {"0", "false", "no"};

}  // namespace

bool ColdLaunchStartupPolicy::shouldPrewarmSignalingOnBootstrap(int64_t savedHostCount) { return savedHostCount > 0; }

bool ColdLaunchStartupPolicy::shouldAutoConnectPairingURL(std::string_view url) {
    const auto components = UrlComponents::parse(trimmedWhitespaceAndNewlines(url));
    if (!components) return true;
    for (const UrlQueryItem& item : components->queryItems()) {
        if (unicodeLowercased(item.name) != autoConnectItemName) continue;
        if (!item.value) return true;
        const std::string value = unicodeLowercased(trimmedWhitespaceAndNewlines(*item.value));
        for (std::string_view refusal : autoConnectRefusals) {
            if (value == refusal) return false;
        }
        return true;
    }
    return true;
}

bool ColdLaunchStartupPolicy::shouldRefreshHomeDiscoveryOnActivate(const HomeDiscoveryRefreshInput& input) {
    if (!input.hasBootstrapped) return false;
    if (input.wasBackground) return true;
    if (input.secondsSinceLastRefresh >= foregroundRefreshDebounceSeconds) {
        return !(input.hasSavedHosts && input.hasAnyReachableHost);
    }
    return false;
}

}  // namespace orvane
