#include "host/catalog/ExcludedApps.h"

#include <algorithm>

namespace orvane {

const std::array<std::string_view, 10> ExcludedApps::bundleIDs = {
    "com.vardel.orvane.mac",          "com.apple.dock",           "com.apple.controlcenter",
    "com.apple.notificationcenterui", "com.apple.systemuiserver", "com.apple.WindowManager",
    "com.apple.wallpaper.agent",      "com.apple.Spotlight",      "com.apple.loginwindow",
    "com.apple.ScreenContinuityShell"};

std::string ExcludedApps::ownBundleID(const Workspace& workspace) {
    auto own = workspace.ownBundleIdentifier();
    return own && !own->empty() ? *own : std::string(hostBundleID);
}

bool ExcludedApps::contains(const Workspace& workspace, const std::string& bundleID) {
    return bundleID == ownBundleID(workspace) || std::ranges::find(bundleIDs, bundleID) != bundleIDs.end();
}

}  // namespace orvane
