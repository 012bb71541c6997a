#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/transport/MirrorWindowRefitPolicy.h"
#include "host/api/AppCatalogInterface.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppInventory.h"
#include "host/catalog/AppWindowPlacer.h"
#include "host/catalog/CatalogAccessibility.h"
#include "host/catalog/CatalogFiles.h"
#include "host/catalog/CatalogRects.h"
#include "host/catalog/CatalogStore.h"
#include "host/catalog/SettleGuard.h"
#include "host/catalog/StagingRecords.h"
#include "host/catalog/WindowRefitter.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AppBundles.h"
#include "platform/desktop/Launcher.h"
#include "platform/desktop/ScreenList.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

// One window recorded before the physical displays were mirrored.
struct PhysicalMirrorWindowEntry {
    uint32_t windowID = 0;
    int32_t pid = 0;
    std::optional<std::string> bundleID{};  // none: the owner is no running application
    Rect frame{};
    friend bool operator==(const PhysicalMirrorWindowEntry&, const PhysicalMirrorWindowEntry&) = default;
};

// The host's one app catalog: it moves other apps' windows onto the virtual
// display's stage and back, remembers which it moved (and keeps that in
// "staged_windows.json" across restarts), records the virtual workspace when
// a virtual display goes away ("last-workspace.json", kept a day) and the
// window frames before physical mirroring, rescues windows left off every
// display, asks apps for new windows and launches them. It owns and
// sequences the pieces that decide the rest: one placement's steps
// (AppWindowPlacer, run as the catalog's jobs), the app list and icons
// (AppInventory), the refits after a display change (WindowRefitter), the
// settle guard's schedule (SettleGuard) and the reading and writing of its
// two files (CatalogStore).
//
// Threads. One mutex guards the catalog's state, held for single reads and
// writes only, never across a file, the settings, the accessibility
// interface or the window server. The files are written on the persist queue
// ("com.vardel.orvane.appcatalog.persist"), whose writers hold the catalog
// weakly and write the state as it is when they run. Moving a window,
// requesting a new one and launching are straight-line jobs on the catalog's
// blocking queue ("com.vardel.orvane.appcatalog.jobs"); their pauses are
// sleeps that a stopping runtime cuts short (every step still runs) and their
// hops to the main queue are bounded. Restores, snapshots and the rescue are
// synchronous and run on the caller's thread. The settle guard runs on
// timers of its own queue.
//
// Nothing the accessibility interface or the window server refuses is an
// error: a failed read counts as absent and the work goes on or ends quietly.
// Without a data folder nothing is read or written.
class AppCatalog final : public AppCatalogInterface, public std::enable_shared_from_this<AppCatalog> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<UserDefaults> userDefaults;
        // Where the two files live; none: the catalog keeps memory only.
        std::optional<std::filesystem::path> dataFolder;
        std::shared_ptr<WindowCatalog> windowCatalog;
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Accessibility> accessibility;
        std::shared_ptr<Launcher> launcher;
        // The screens' usable areas (main queue only); none: no screens.
        std::shared_ptr<const ScreenList> screens{};
        // The installed apps the inventory lists; none: running apps only.
        std::shared_ptr<const AppBundles> appBundles{};
    };

    // The pauses and bounds of the jobs and the settle guard.
    struct Timing {
        std::chrono::milliseconds afterSize{40};       // a move: after the first size write
        std::chrono::milliseconds afterPosition{60};   // after the first position write
        std::chrono::milliseconds beforeVerify{60};    // after activating the app
        std::chrono::milliseconds beforeRetry{80};     // between the two attempts
        std::chrono::milliseconds mainQueueHop{2000};  // a task on the main queue
        std::chrono::milliseconds launcher{5000};      // a fixed request or an open by ID
        // Past it a launch has failed; the workspace gives up at its own.
        std::chrono::milliseconds launchDeadline{10'000};
        // The settle guard's checks: 0.35 s after the placement, then 0.55,
        // 0.75 and 0.8 s apart (at 0.35, 0.90, 1.65 and 2.45 s).
        std::array<std::chrono::milliseconds, 4> settleChecks{
            std::chrono::milliseconds(350), std::chrono::milliseconds(550), std::chrono::milliseconds(750),
            std::chrono::milliseconds(800)};
    };

    static constexpr std::string_view preferNewWindowDefaultsKey = "OrvaneHost.preferNewWindowOnVirtualStage";
    // A suspended workspace older than a day is dropped at start.
    static constexpr double maxSuspendedWorkspaceAgeSeconds = 86400;
    // The suspended workspace's time when there is none: 0001-01-01 UTC.
    static constexpr double distantPastSeconds = -62135596800.0;

    // Builds the catalog and loads both files; never fails (a damaged file
    // is logged once and left out).
    static std::shared_ptr<AppCatalog> create(Parts parts);
    static std::shared_ptr<AppCatalog> create(Parts parts, Timing timing);
    AppCatalog(Passkey, Parts parts, Timing timing);

    // ---- AppCatalogInterface -----------------------------------------------------------------
    bool preferNewWindowOnVirtualStage() const override;
    void setPreferNewWindowOnVirtualStage(bool prefer) override;
    void notePhysicalHostActivity() override;
    // The inventory answers these (see AppInventory).
    void fetchApps(std::vector<WindowInfo> windows, std::function<void(std::vector<MacAppInfo>)> completion) override;
    void cachedIconPNG(std::string bundleID, std::optional<int32_t> pid,
                       std::function<void(std::optional<Bytes>)> completion) override;
    // Placements and the split stage are jobs on the staging queue.
    void focusOrLaunchApp(FocusOrLaunchRequest request, std::function<void(FocusAppResult)> completion) override;
    void arrangeSplitApps(SplitAppsRequest request, std::function<void(SplitAppsResult)> completion) override;
    void refitWindowsOnVirtualDisplay(const DisplayRect& targetBounds, std::optional<DisplayRect> previousBounds,
                                      std::function<void()> completion) override;
    // The refits are the refitter's (see WindowRefitter).
    void captureMirrorRefitSnapshot(uint32_t displayID,
                                    std::function<void(std::optional<MirrorRefitSnapshot>)> completion) override;
    void refitWindowsOnMirroredDisplay(MirrorRefitRequest request, std::function<void()> completion) override;
    bool hasVisibleWindowsOnVirtualDisplay(const DisplayRect& bounds) const override;
    void moveExistingWindowToVirtualDisplay(MoveWindowRequest request,
                                            std::function<void(bool moved)> completion) override;
    void captureVirtualWorkspaceSnapshot(const DisplayRect& virtualDisplayBounds) override;
    void restoreMovedWindows(const RestoreMovedWindowsOptions& options) override;
    void capturePhysicalMirrorWindowSnapshotIfNeeded() override;
    void restorePhysicalMirrorWindowSnapshot() override;
    void rescueOffscreenWindows(std::optional<uint32_t> excludingVirtualDisplayID) override;
    void clearSuspendedVirtualWorkspace() override;

    // ---- Files --------------------------------------------------------------------------------
    std::optional<std::filesystem::path> stagedWindowsFileURL() const;
    std::optional<std::filesystem::path> lastWorkspaceFileURL() const;

    // ---- Bookkeeping ----------------------------------------------------------------------------
    // Records a window a staging path moved onto the stage and queues a write.
    void rememberMovedWindow(uint32_t windowID, int32_t pid, const std::string& bundleID, const Rect& frame,
                             bool isSpawned);
    void forgetMovedWindow(uint32_t windowID);
    // Where the host's last change left a remembered window (read back
    // after the change), so that a restore can tell a window the user has
    // moved or resized since; such a window stays where the user put it.
    void notePlacedWindow(uint32_t windowID, const Rect& frame);
    // More than this many points off the placed frame on any edge, a window
    // was moved or resized by the user (window managers round a requested
    // size to the client's increments, never by this much).
    static constexpr double userMoveTolerance = 4;
    // Records a window another part of the host is about to move or resize
    // (a single-window capture fits it to the client): its frame from before
    // the change, with its owner's bundle ID from the workspace. A window of
    // no app with a bundle ID is not recorded, since no restore could prove
    // who owns it later.
    void rememberWindowBeforeChange(uint32_t windowID, int32_t pid, const Rect& frame);

    // What the catalog holds, for tests and diagnostics.
    struct DebugState {
        std::vector<StagedWindowRecord> movedWindows{};
        std::map<std::string, std::vector<uint32_t>> parkedSpawnedWindowIDsByBundle{};
        std::vector<SuspendedVirtualWindow> suspendedVirtualWorkspace{};
        double suspendedVirtualWorkspaceAt = distantPastSeconds;
        std::vector<PhysicalMirrorWindowEntry> physicalMirrorWindowSnapshot{};
        MonotonicTime lastPhysicalHostActivityTime{};
    };
    DebugState debugState() const;

    // ---- Primitives ------------------------------------------------------------------------------
    const CatalogAccessibility& windowAccess() const { return windows_; }
    // The online displays of at least 300 × 200 but the excluded one; the
    // main display alone when the server lists none.
    std::vector<Rect> onlineDisplayBounds(std::optional<uint32_t> excludingDisplayID) const;
    Rect mainDisplayBounds() const;
    std::string ownBundleID() const;

    // ---- Jobs -----------------------------------------------------------------------------------
    // Runs straight-line work on the catalog's job queue, after the jobs before it.
    void runJob(SerialAsyncExecutor::Job job);
    // Moves one window of another app onto the stage of the target display,
    // raises and focuses it and checks that it arrived (two attempts).
    bool moveExistingWindowToVirtualDisplay(JobContext& context, const MoveWindowRequest& request);
    // Presses the app's new-window menu entry, or makes the fixed request of
    // the file manager, the terminal and the browser; true when that was
    // accepted (not that a window exists).
    bool requestNewWindow(JobContext& context, int32_t pid, const std::string& bundleID);
    void requestNewWindow(int32_t pid, std::string bundleID, std::function<void(bool)> completion);
    std::optional<AccessibilityElement> findNewWindowMenuItem(const AccessibilityElement& application) const;
    // The fixed request for the app, when it has one; false past its deadline.
    bool runAppleScript(JobContext& context, FixedRequest request);
    // Opens the app by bundle ID and returns once the launcher answered or
    // its deadline passed.
    void openBundleViaLaunchServicesCLI(JobContext& context, const std::string& bundleID);
    // Starts the app installed at `path`; its pid, none on an error or past
    // the launch deadline.
    std::optional<int32_t> openApplication(JobContext& context, const std::string& path);

    // ---- Placement ------------------------------------------------------------------------------
    // The placer decides each placement (see AppWindowPlacer); these run it
    // as a job of the catalog's.
    using PlaceRequest = AppWindowPlacer::PlaceRequest;
    using PlacedAppWindow = AppWindowPlacer::PlacedAppWindow;
    void placeAppWindow(PlaceRequest request, std::function<void(PlacedAppWindow)> completion);
    // The windows of the app parked for reuse, oldest first, and taking
    // one of them back off that list.
    std::vector<uint32_t> parkedWindowIDs(const std::string& bundleID) const;
    void unparkWindow(uint32_t windowID, const std::string& bundleID);

    // ---- Settle guard ---------------------------------------------------------------------------
    using SettleGuardRequest = SettleGuard::Request;
    // Re-applies a freshly placed spawned window's frame while its app
    // settles: checks at 0.35, 0.90, 1.65 and 2.45 s and puts the window back
    // when it no longer lies mostly on the display. Stops for good once the
    // window is no longer spawned, the user used the Mac's own mouse after
    // the placement, trust is gone, the display is gone, or the window is
    // missing or minimised.
    void runSettleGuard(SettleGuardRequest request);

    // ---- Finding and launching apps ---------------------------------------------------------
    // Where the app is installed (the inventory's, cached once found).
    std::optional<std::string> applicationURL(const std::string& bundleID);
    // The live app with that bundle ID, a regular one first.
    std::optional<int32_t> runningAppPID(const std::string& bundleID) const;

  private:
    void loadStagedWindows();
    void loadSuspendedWorkspace();
    void schedulePersistStagedWindows();
    void schedulePersistSuspendedWorkspace();
    void persistStagedWindows();
    void persistSuspendedWorkspace();

    // The owner's pid when the running app behind it has the recorded bundle ID.
    std::optional<int32_t> restoreOwner(const RestorePlanEntry& entry) const;
    bool isExcludedBundle(const std::string& bundleID) const;
    std::optional<int32_t> regularRunningPID(const std::string& bundleID) const;
    bool moveAttempt(JobContext& context, int32_t pid, const AccessibilityElement& window, const Rect& target,
                     const Rect& targetBounds);
    std::optional<Rect> verifiedFrame(const AccessibilityElement& window, uint32_t windowID) const;
    bool pressNewWindowCommand(const AccessibilityElement& command) const;
    // False when the guard should stop.
    bool settleCheckApplies(const SettleGuardRequest& request) const;

    Runtime& runtime_;
    const Timing timing_;
    const std::shared_ptr<UserDefaults> defaults_;
    const CatalogStore store_;
    const std::shared_ptr<WindowCatalog> windowCatalog_;
    const std::shared_ptr<const WindowServer> windowServer_;
    const std::shared_ptr<Workspace> workspace_;
    const std::shared_ptr<Launcher> launcher_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const std::shared_ptr<SerialQueue> queue_;  // completions and launcher answers
    const std::shared_ptr<SerialQueue> persistQueue_;
    const std::shared_ptr<SettleGuard> settleGuard_;
    SerialAsyncExecutor jobs_;
    const std::shared_ptr<AppInventory> inventory_;
    const std::shared_ptr<WindowRefitter> refitter_;
    const CatalogAccessibility windows_;
    AppWindowPlacer placer_;  // after windows_, which it reads

    mutable std::mutex lock_;
    StagingRecords records_;
    std::vector<SuspendedVirtualWindow> suspendedVirtualWorkspace_;
    double suspendedVirtualWorkspaceAt_ = distantPastSeconds;
    std::vector<PhysicalMirrorWindowEntry> physicalMirrorWindowSnapshot_;
    MonotonicTime lastPhysicalHostActivityTime_{};
    bool preferNewWindowOnVirtualStage_ = true;
};

}  // namespace orvane
