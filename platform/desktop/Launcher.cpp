#include "platform/desktop/Launcher.h"

namespace orvane {

std::string_view message(LaunchError error) {
    switch (error) {
        case LaunchError::invalidBundleID: return "not a valid bundle identifier";
        case LaunchError::notInstalled: return "no installed app has this bundle identifier";
        case LaunchError::spawnFailed: return "the app could not be started";
        case LaunchError::unavailable: return "the service is not available";
    }
    return "unknown launch error";
}

bool isValidBundleIdentifier(std::string_view bundleID) {
    if (bundleID.empty() || bundleID.size() > 255 || bundleID.front() == '-') return false;
    for (char c : bundleID) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace orvane
