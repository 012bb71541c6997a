#include "core/rail/SessionResumeWindowAnchor.h"

#include "core/common/TextUtilities.h"

namespace orvane {

std::optional<std::string> SessionResumeWindowAnchor::acceptableBundleID(
    const std::optional<std::string>& candidate, std::optional<uint32_t> windowID,
    const std::set<std::string, std::less<>>& excludedBundles) {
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

}  // namespace orvane
