#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/control/FocusedElementState.h"
#include "core/rail/OVRailWindowItem.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/PhysicalMouseFenceInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/capture/VirtualDisplayManagerInterface.h"
#include "host/capture/VirtualDisplaySpec.h"
#include "host/workspace/SessionWindowRail.h"
#include "host/workspace/WorkspaceController.h"
#include "host/workspace/WorkspaceSessionPort.h"
#include "host/workspace/WorkspaceStreamPort.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/TimerSource.h"

namespace orvane {

// One session's workspace: the staging jobs a client asks for (open an app,
// two apps side by side, resize a window), the focus state it shows, the
// window and app lists the host pushes on its own, and the hooks and
// workspace notifications that tell it the picture may have changed. The
// window rail the client mirrors is its SessionWindowRail's.
//
// The session owns it and calls it through WorkspaceController; it reaches
// the session through its WorkspaceSessionPort (held weakly: every step does
// nothing once the session is gone or no longer live) and the streaming side
// through its WorkspaceStreamPort.
//
// Threads. Jobs run on the session's stream executor. Pending work items
// (probes, delayed pushes, the window map, the catalog refresh) are one-shot
// timers on the session's semantic queue and are touched only there; the
// observers' tokens sit under this object's own lock. Neither this lock nor the session's is ever held while the other
// is taken, while a component is called or while anything waits.
class SessionWorkspace final : public WorkspaceController, public std::enable_shared_from_this<SessionWorkspace> {
    struct Passkey {};

  public:
    // The app-wide components a workspace uses but does not own.
    struct Parts {
        std::shared_ptr<VirtualDisplayManagerInterface> virtualDisplayManager;
        std::shared_ptr<WindowCatalogInterface> windowCatalog;
        std::shared_ptr<AppCatalogInterface> appCatalog;
        std::shared_ptr<PhysicalMouseFenceInterface> physicalMouseFence;
        std::shared_ptr<WindowRailEngineInterface> windowRail;
        // Running apps, the frontmost one and the workspace notifications.
        std::shared_ptr<Workspace> workspace;
        // On-screen windows and display bounds, for the visible apps.
        std::shared_ptr<const WindowServer> windowServer;
        // A display's current bounds, for the staged display's bounds wait.
        DisplayBoundsReader displayBounds;
    };

    using Maker = std::function<std::shared_ptr<WorkspaceController>(
        const std::shared_ptr<WorkspaceSessionPort>& session, const std::shared_ptr<WorkspaceStreamPort>& stream)>;

    static std::shared_ptr<SessionWorkspace> create(const std::shared_ptr<WorkspaceSessionPort>& session,
                                                    std::shared_ptr<WorkspaceStreamPort> stream, Parts parts);
    SessionWorkspace(Passkey, const std::shared_ptr<WorkspaceSessionPort>& session,
                     std::shared_ptr<WorkspaceStreamPort> stream, Parts parts);
    // A session maker's workspace entry: each session gets one over `parts`.
    static Maker maker(Parts parts);

    // --- WorkspaceController.
    void runFocusOrLaunchAppJob(JobContext& job, const ControlMessage::FocusOrLaunchApp& request) override;
    void runSplitStageJob(JobContext& job, const ControlMessage::SetSplitStage& request) override;
    void runResizeWindowJob(JobContext& job, const ControlMessage::ResizeWindow& request) override;
    void ensureWindowRailListener() override;
    void scheduleWindowRailPush(bool preferLockedSnapshot, bool force) override;
    void focusWindowRailItem(const std::string& id) override;
    void closeWindowRailItem(const std::string& id) override;
    void scheduleFocusProbes(bool force, std::optional<ScreenPoint> atScreenPoint, std::chrono::milliseconds fastDelay,
                             std::chrono::milliseconds settleDelay) override;
    void reconcileFocusWithFrontmostApp() override;
    void handlePointerClickCompleted(uint8_t clickCount, std::optional<ScreenPoint> point) override;
    void handleSyntheticPointerEvent(ScreenPoint point) override;
    void handlePhysicalMouseActivity() override;
    void handleWindowPulled() override;
    void installWorkspaceObservers() override;
    void removeWorkspaceObservers() override;
    void resetAtClose() override;

    // --- Focus probes and pushes any thread may ask for.
    // A pair of probes queued on the semantic queue, when the session is live.
    void requestFocusProbes(bool force, std::optional<ScreenPoint> point, std::chrono::milliseconds fastDelay,
                            std::chrono::milliseconds settleDelay);
    // The rail again after `delay`, replacing any delayed push still waiting.
    void scheduleDelayedWindowRailPush(std::chrono::milliseconds delay, bool force) {
        rail_->scheduleDelayedPush(delay, force);
    }
    // The decision on one rail snapshot, and its sends; any thread.
    void pushWindowRail(const OVRailSnapshot& snapshot, bool force) { rail_->push(snapshot, force); }
    // A quick window list after `delay`; the last request wins.
    void scheduleWindowMapPush(std::chrono::milliseconds delay);
    // Window and app lists again 350 ms after the last launch or quit.
    void scheduleCatalogRefresh();

  private:
    // The session's port while the session lives and is live; nothing
    // otherwise.
    std::shared_ptr<WorkspaceSessionPort> liveSession() const;
    std::weak_ptr<SessionWorkspace> weakSelf() { return weak_from_this(); }
    // A one-shot work item on the semantic queue, `delay` from now, holding
    // this object weakly.
    std::shared_ptr<TimerSource> scheduleWorkItem(std::chrono::nanoseconds delay,
                                                  std::function<void(SessionWorkspace&)> work);

    // --- Focus-or-launch (SessionWorkspaceStaging.cpp).
    // What one focus-or-launch job settled: the request, the active stream
    // it started from, the stage, and on a virtual stage the display.
    struct StagingRun;
    void stageInFrontOfMac(JobContext& job, const StagingRun& run, bool ensureVisibleOnMainDisplay);
    void stageSingleWindow(JobContext& job, const StagingRun& run);
    void stageOnVirtualDisplay(JobContext& job, StagingRun& run);
    void placeOnVirtualDisplay(JobContext& job, const StagingRun& run);
    void refitSameAppStage(JobContext& job, const StagingRun& run);
    // Without a stage: the app's window, else the requested one, at the
    // stage's size and captured alone; `noWindowText` to the client when
    // there is neither.
    void focusAndCaptureWindowAlone(JobContext& job, const StagingRun& run, std::string_view noWindowText);
    // The window captured alone; its first frame a keyframe when asked.
    void captureStagedWindowAlone(JobContext& job, const StagingRun& run, uint32_t windowID, bool startsWithKeyframe);
    // Points the capture at a staging job's target. True when it runs; then
    // the client's earlier stop no longer holds: it asked for this picture
    // after it, and a capture error must be able to recover it.
    bool applyStagedCapture(JobContext& job, const StreamConfig& config);
    // After a staged capture started (an app or a split stage): the window
    // list, then unforced focus probes.
    void completeStagedCapture(JobContext& job);
    FocusAppResult awaitFocusOrLaunch(JobContext& job, FocusOrLaunchRequest request);
    // The window catalog's list; empty when it fails.
    std::vector<WindowInfo> awaitStagingWindowList(JobContext& job);

    // --- Split stage and window resize (SessionWorkspaceSplit.cpp).
    // Under the session's lock: a copy of the active configuration when the
    // session streams window `windowID` alone, so that its capture follows
    // the window's new frame; nothing for any other window or mode.
    static std::optional<StreamConfig> singleWindowRetargetLocked(const WorkspaceStateView& state, uint32_t windowID);
    // One split job once its display is had.
    struct SplitRun {
        JobContext& job;
        const ControlMessage::SetSplitStage& request;
        StreamConfig active;
        VirtualDisplaySpec display;
        double splitRatio = 0.5;
        uint32_t displayID = 0;
    };
    // From the display's bounds on: the viewport, fence and magnet, the
    // arrangement, the layout and the capture.
    void stageSplitDisplay(const SplitRun& run);

    // --- Focus state (SessionWorkspaceFocus.cpp).
    // One probe: the focused element, checked against the visible apps, sent
    // when it tells the client something new (or always when forced). On the
    // semantic queue.
    void inspectAndPushFocusState(bool force, std::optional<ScreenPoint> point);

    // --- Hooks, observers and list pushes (SessionWorkspaceHooks.cpp).
    void handleWorkspaceNotification(WorkspaceNotification notification);
    void handleAppActivated();
    void handleActiveSpaceChanged();
    void handleAppLaunchedOrTerminated(std::chrono::milliseconds railPushDelay);
    void handleAppHidden();
    void handleAppUnhidden();
    // Stamps the last user interaction, while the session exists; true when
    // it is also live.
    bool noteUserInteraction();
    // On the semantic queue: the pending window map is replaced.
    void armWindowMapPush(std::chrono::milliseconds delay);
    void pushWindowMap();
    // On the semantic queue: the pending refresh is replaced.
    void armCatalogRefresh();
    void refreshWindowAndAppLists();

    const std::weak_ptr<WorkspaceSessionPort> session_;
    const std::shared_ptr<WorkspaceStreamPort> stream_;
    const Parts parts_;

    // Made by create(), before the workspace is shared; never replaced.
    std::shared_ptr<SessionWindowRail> rail_;

    // Under lock_.
    mutable std::mutex lock_;
    std::vector<Workspace::ObserverToken> workspaceObservers_{};

    // On the semantic queue only.
    struct SemanticState {
        std::optional<FocusedElementState> lastPushedFocusState{};
        std::shared_ptr<TimerSource> pendingFastFocusProbe{};
        std::shared_ptr<TimerSource> pendingSettleFocusProbe{};
        std::shared_ptr<TimerSource> pendingWindowMapPush{};
        std::shared_ptr<TimerSource> pendingCatalogRefresh{};
    } semantic_;
};

}  // namespace orvane
