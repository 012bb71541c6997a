#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace orvane {

// A rectangle in global display coordinates (points).
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

struct RestoreMovedWindowsOptions {
    std::set<uint32_t> excludingWindowIDs{};
    std::optional<std::string> excludingBundleID{};
    std::set<std::string> excludingBundleIDs{};
    bool includingSpawned = false;  // windows opened on the virtual display too
    friend bool operator==(const RestoreMovedWindowsOptions&, const RestoreMovedWindowsOptions&) = default;
};

// The app catalog's window restores and workspace snapshot, as the host
// server triggers them.
class AppCatalogInterface {
  public:
    virtual ~AppCatalogInterface() = default;

    // Records the windows on the virtual display as the suspended workspace.
    virtual void captureVirtualWorkspaceSnapshot(const DisplayRect& virtualDisplayBounds) = 0;
    // Puts every remembered moved window back at its original frame.
    virtual void restoreMovedWindows(const RestoreMovedWindowsOptions& options) = 0;
    // Moves windows that show almost nothing on any remaining display back
    // into view; the given display does not count.
    virtual void rescueOffscreenWindows(std::optional<uint32_t> excludingVirtualDisplayID) = 0;
    // Moves the windows recorded before physical mirroring back.
    virtual void restorePhysicalMirrorWindowSnapshot() = 0;
};

}  // namespace orvane
