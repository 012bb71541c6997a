#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/MacAppInfo.h"
#include "core/control/WindowInfo.h"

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

// One window to bring onto the virtual display's stage.
struct MoveWindowRequest {
    uint32_t windowID = 0;
    int32_t pid = 0;  // the window's owner
    std::string bundleID{};
    DisplayRect targetBounds{};  // the bounds of the display the stage is on
    friend bool operator==(const MoveWindowRequest&, const MoveWindowRequest&) = default;
};

// What focusOrLaunchApp brings forward, and whether it also stages it.
struct FocusOrLaunchRequest {
    std::string bundleID{};
    std::optional<uint32_t> windowID{};  // none: the app's front window
    // None: the window is only brought to the front, nothing is staged.
    std::optional<DisplayRect> targetBounds{};
    bool restoreOtherStagedWindows = false;
    bool ensureVisibleOnMainDisplay = false;
    friend bool operator==(const FocusOrLaunchRequest&, const FocusOrLaunchRequest&) = default;
};

// What focusOrLaunchApp did: the window it brought forward (when one is
// known), that window's frame when it ended, and whether it lies on the
// target display's stage (or, without target bounds, whether the app was
// focused).
struct FocusAppResult {
    std::optional<uint32_t> windowID{};
    std::optional<DisplayRect> bounds{};
    bool placedOnTargetDisplay = false;
    friend bool operator==(const FocusAppResult&, const FocusAppResult&) = default;
};

// Two apps side by side on the virtual display: the left one takes
// `splitRatio` of the width (0.3 … 0.7).
struct SplitAppsRequest {
    std::string leftBundleID{};
    std::string rightBundleID{};
    double splitRatio = 0.5;
    DisplayRect targetBounds{};
    friend bool operator==(const SplitAppsRequest&, const SplitAppsRequest&) = default;
};

struct SplitAppsResult {
    std::optional<uint32_t> leftWindowID{};
    std::optional<uint32_t> rightWindowID{};
    friend bool operator==(const SplitAppsResult&, const SplitAppsResult&) = default;
};

// The windows on a display and its usable area before the display turns or
// changes its mode, so that a refit afterwards can carry them over.
struct MirrorRefitSnapshot {
    DisplayRect usableBounds{};
    std::map<uint32_t, DisplayRect> windowFrames{};
    friend bool operator==(const MirrorRefitSnapshot&, const MirrorRefitSnapshot&) = default;
};

struct MirrorRefitRequest {
    uint32_t displayID = 0;
    DisplayRect targetDisplayBounds{};
    std::optional<MirrorRefitSnapshot> previousSnapshot{};
    std::optional<DisplayRect> previousDisplayBounds{};
    friend bool operator==(const MirrorRefitRequest&, const MirrorRefitRequest&) = default;
};

// The process-wide app inventory and window stager, as the server, the
// sessions and their window magnets use it. Shared by all of them; every
// member may be called from any thread. Asynchronous members complete exactly
// once, on the catalog's own queue.
class AppCatalogInterface {
  public:
    virtual ~AppCatalogInterface() = default;

    // Whether apps that prefer a window of their own get a new one on the
    // virtual display's stage; true until the user turns it off.
    virtual bool preferNewWindowOnVirtualStage() const = 0;
    // Stores the choice in the settings first, then in the catalog.
    virtual void setPreferNewWindowOnVirtualStage(bool prefer) = 0;
    // Notes input on the Mac's own devices now (the host's media clock), so
    // that a window the catalog just placed is left where the user puts it.
    virtual void notePhysicalHostActivity() = 0;

    // The ranked app list built with the given window list. Never fails.
    virtual void fetchApps(std::vector<WindowInfo> windows,
                           std::function<void(std::vector<MacAppInfo>)> completion) = 0;

    // Brings the app's window (the given one, else its front window) to the
    // front, launching the app when it does not run, and stages it when the
    // request has target bounds. The completion runs once; a catalog that
    // drives no desktop completes at once without doing anything.
    virtual void focusOrLaunchApp(FocusOrLaunchRequest /*request*/, std::function<void(FocusAppResult)> completion) {
        if (completion) completion({});
    }

    // Gives back the other staged windows and puts one window of each app
    // into its half of the stage, the left one focused. A catalog that
    // drives no desktop completes at once with no windows.
    virtual void arrangeSplitApps(SplitAppsRequest /*request*/, std::function<void(SplitAppsResult)> completion) {
        if (completion) completion({});
    }

    // Makes the windows of the old stage fill the virtual display's new
    // one: writes their frames at once on the caller's thread and again
    // 22 ms later, then completes.
    virtual void refitWindowsOnVirtualDisplay(const DisplayRect& /*targetBounds*/,
                                              std::optional<DisplayRect> /*previousBounds*/,
                                              std::function<void()> completion) {
        if (completion) completion();
    }

    // The windows on the display and its usable area, taken before it turns
    // or changes its mode; none when no display is at least 300 × 240.
    virtual void captureMirrorRefitSnapshot(uint32_t /*displayID*/,
                                            std::function<void(std::optional<MirrorRefitSnapshot>)> completion) {
        if (completion) completion(std::nullopt);
    }

    // Carries the windows of a display that turned or changed its mode into
    // its new usable area; a window that fits already is left alone.
    virtual void refitWindowsOnMirroredDisplay(MirrorRefitRequest /*request*/, std::function<void()> completion) {
        if (completion) completion();
    }

    // Whether another app's window of at least 160 × 120 lies mostly on the area.
    virtual bool hasVisibleWindowsOnVirtualDisplay(const DisplayRect& /*bounds*/) const { return false; }

    // The app's 160 × 160 PNG icon, cached once drawn; none when it has none.
    virtual void cachedIconPNG(std::string /*bundleID*/, std::optional<int32_t> /*pid*/,
                               std::function<void(std::optional<Bytes>)> completion) {
        if (completion) completion(std::nullopt);
    }

    // Moves an existing window onto the stage and records where it was, so
    // that a restore puts it back. True only when the window, at least
    // 140 × 100 points, then lies at least 45 % inside the bounds; false
    // without a move when the process is not trusted for accessibility, the
    // bounds are under 300 × 240 or the window's element cannot be found.
    virtual void moveExistingWindowToVirtualDisplay(MoveWindowRequest request,
                                                    std::function<void(bool moved)> completion) = 0;

    // Records the windows on the virtual display as the suspended workspace.
    virtual void captureVirtualWorkspaceSnapshot(const DisplayRect& virtualDisplayBounds) = 0;
    // Puts every remembered moved window back at its original frame.
    virtual void restoreMovedWindows(const RestoreMovedWindowsOptions& options) = 0;
    // Records the other apps' windows before the physical displays are
    // mirrored, unless a record is held already.
    virtual void capturePhysicalMirrorWindowSnapshotIfNeeded() = 0;
    // Moves the windows recorded before physical mirroring back.
    virtual void restorePhysicalMirrorWindowSnapshot() = 0;
    // Moves windows that show almost nothing on any remaining display back
    // into view; the given display does not count.
    virtual void rescueOffscreenWindows(std::optional<uint32_t> excludingVirtualDisplayID) = 0;
    // Clears the suspended virtual workspace (empty, stamped with the
    // distant past) under the catalog's lock and schedules its persistence.
    virtual void clearSuspendedVirtualWorkspace() = 0;
};

}  // namespace orvane
