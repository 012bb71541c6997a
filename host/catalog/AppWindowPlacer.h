#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "host/api/AppCatalogInterface.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/CatalogAccessibility.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

class AppCatalog;

// Brings an app's window forward for a client's request: finds or launches
// the app, chooses one of its windows (or has it open a fresh one, or takes
// back a parked one), stages it and checks that it arrived, with the pauses
// apps need between those steps; and places two apps side by side. It
// decides the steps of one placement and keeps nothing between placements:
// what was staged, how windows go back and the settle guard are the catalog's,
// whose primitives it calls.
//
// Threads. Every member runs as straight-line work inside a job of the
// catalog's job queue and waits only through its job context; its hops to
// the main queue are bounded by mainQueueHop.
class AppWindowPlacer {
  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<const WindowCatalog> windowCatalog;
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<Workspace> workspace;
        std::chrono::milliseconds mainQueueHop{2000};
    };

    // One window of an app brought forward: staged on `stage` (checked
    // against `targetBounds`, else the stage) or, without a stage, focused.
    struct PlaceRequest {
        std::string bundleID{};
        std::optional<uint32_t> windowID{};
        std::optional<Rect> stage{};
        std::optional<Rect> targetBounds{};
        std::optional<uint32_t> excludingWindowID{};
        bool ensureVisibleOnMainDisplay = false;
    };
    struct PlacedAppWindow {
        std::optional<int32_t> pid{};
        std::optional<uint32_t> windowID{};
        std::optional<AccessibilityElement> axWindow{};
        std::optional<Rect> bounds{};
        bool placedOnTargetDisplay = false;
        friend bool operator==(const PlacedAppWindow&, const PlacedAppWindow&) = default;
    };

    // The catalog outlives its placer.
    AppWindowPlacer(AppCatalog& catalog, Parts parts);

    FocusAppResult focusOrLaunchApp(JobContext& context, const FocusOrLaunchRequest& request);
    PlacedAppWindow placeAppWindow(JobContext& context, const PlaceRequest& request);
    SplitAppsResult arrangeSplitApps(JobContext& context, const SplitAppsRequest& request);

  private:
    // ---- Choosing windows (the accessibility reads WindowChoice decides on)
    bool isPlausibleAppWindow(const AccessibilityElement& window) const;
    std::optional<AccessibilityElement> chooseAppWindow(const std::vector<AccessibilityElement>& windows,
                                                        const AccessibilityElement& application,
                                                        std::optional<uint32_t> preferredWindowID,
                                                        std::optional<uint32_t> excludingWindowID,
                                                        const std::optional<Rect>& stage) const;
    std::optional<AccessibilityElement> findWindowOnStage(const std::vector<AccessibilityElement>& windows,
                                                          std::optional<uint32_t> excludingWindowID,
                                                          const Rect& stage) const;
    std::optional<AccessibilityElement> findParkedWindow(const std::optional<AccessibilityElement>& onStage,
                                                         std::span<const uint32_t> parkedWindowIDs,
                                                         std::optional<uint32_t> excludingWindowID,
                                                         const std::vector<AccessibilityElement>& windows) const;
    // The readable numbers of the windows and of every window (on screen or
    // not, desktop elements left out) the server lists for the process.
    std::set<uint32_t> knownWindowNumbers(int32_t pid, const std::vector<AccessibilityElement>& windows) const;
    std::optional<AccessibilityElement> findNewWindow(const std::vector<AccessibilityElement>& windows,
                                                      const std::set<uint32_t>& knownWindowIDs,
                                                      std::optional<uint32_t> excludingWindowID) const;
    std::vector<AccessibilityElement> windowsExcludingNumber(const std::vector<AccessibilityElement>& windows,
                                                             uint32_t number) const;
    // The process's first normal window (layer 0, at least 140 × 100) on
    // screen, else off screen.
    std::optional<uint32_t> primaryWindowID(int32_t pid) const;
    bool appHasUsableWindow(int32_t pid, bool viaAccessibility) const;
    // An on-screen normal window of at least 200 × 160 that is not transparent.
    bool hasVisibleOnScreenWindow(int32_t pid) const;

    struct Placement;
    enum class FreshWindowOutcome : uint8_t { chosen, search, searchNewWindowMissing };
    FreshWindowOutcome freshWindow(JobContext& context, Placement& placement, const PlaceRequest& request);
    std::optional<PlacedAppWindow> regularSearch(JobContext& context, Placement& placement,
                                                 const PlaceRequest& request);
    PlacedAppWindow focusWithoutStage(JobContext& context, Placement& placement, const PlaceRequest& request);
    PlacedAppWindow stageAndVerify(JobContext& context, Placement& placement, const Rect& stage, const Rect& checkRect);
    PlacedAppWindow unstagedResult(const Placement& placement, bool placed) const;
    // The frame a window took after the writes before, once it stops changing.
    std::optional<Rect> settledFrame(JobContext& context, const AccessibilityElement& window,
                                     std::optional<uint32_t> windowID) const;
    std::optional<Rect> currentBounds(std::optional<uint32_t> windowID,
                                      const std::optional<AccessibilityElement>& window) const;
    std::optional<int32_t> runningPIDOnMainQueue(JobContext& context, const std::string& bundleID);
    void activateOnMainQueue(JobContext& context, int32_t pid, bool allWindows);

    AppCatalog& catalog_;
    Runtime& runtime_;
    const std::shared_ptr<const WindowCatalog> windowCatalog_;
    const std::shared_ptr<const WindowServer> windowServer_;
    const std::shared_ptr<Workspace> workspace_;
    const CatalogAccessibility& windows_;  // the catalog's
    const std::shared_ptr<SerialQueue> mainQueue_;
    const std::chrono::milliseconds mainQueueHop_;
};

}  // namespace orvane
