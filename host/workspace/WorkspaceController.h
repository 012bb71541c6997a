#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/control/ControlMessage.h"
#include "platform/desktop/Geometry.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// A screen point in global display coordinates.
using ScreenPoint = Point;

// A session's workspace side: the staging and resize jobs the client asks
// for, the window rail and focus pushes, and the workspace observers. The
// session decides when; this side decides how. Every operation may be called
// from any thread unless it says otherwise; none is called with the
// session's state lock held. Jobs run on the session's stream executor, in
// order with the stream jobs.
class WorkspaceController {
  public:
    virtual ~WorkspaceController() = default;

    // --- Jobs (on the stream executor), with the client's message.
    virtual void runFocusOrLaunchAppJob(JobContext& job, const ControlMessage::FocusOrLaunchApp& request) = 0;
    virtual void runSplitStageJob(JobContext& job, const ControlMessage::SetSplitStage& request) = 0;
    virtual void runResizeWindowJob(JobContext& job, const ControlMessage::ResizeWindow& request) = 0;

    // --- Rail and focus.
    virtual void ensureWindowRailListener() = 0;
    virtual void scheduleWindowRailPush(bool preferLockedSnapshot, bool force) = 0;
    // Queues the focusing of a rail item on the shared rail engine, with this
    // side's completion and settle handlers.
    virtual void focusWindowRailItem(const std::string& id) = 0;
    // Closes a rail item through the rail engine; on the semantic queue.
    virtual void closeWindowRailItem(const std::string& id) = 0;
    // Replaces the pending pair of focus probes; on the semantic queue.
    virtual void scheduleFocusProbes(bool force, std::optional<ScreenPoint> atScreenPoint,
                                     std::chrono::milliseconds fastDelay, std::chrono::milliseconds settleDelay) = 0;

    // The statistics tick's slow check that the focus state names the app
    // in front; on the semantic queue.
    virtual void reconcileFocusWithFrontmostApp() = 0;

    // --- Component hooks, from the components' own threads (the stream
    // owner points the injector's, the fence's and the magnet's callbacks
    // here, weakly).
    // A released left click (count at least 1, its point), or typed text, a
    // quick action or a key that ends an entry (count 0, no point).
    virtual void handlePointerClickCompleted(uint8_t clickCount, std::optional<ScreenPoint> point) = 0;
    virtual void handleSyntheticPointerEvent(ScreenPoint point) = 0;
    virtual void handlePhysicalMouseActivity() = 0;
    virtual void handleWindowPulled() = 0;

    // --- Workspace observers.
    // On the main queue; does nothing unless the session is live.
    virtual void installWorkspaceObservers() = 0;
    // Takes the workspace observers out of the state and removes them (the
    // workspace takes removals from any thread).
    virtual void removeWorkspaceObservers() = 0;

    // --- Close.
    // The session closed: the rail client is forgotten (listener, sync
    // timer, push state, icons), and the pending probes and pushes are
    // cancelled on the semantic queue with the last focus state sent.
    virtual void resetAtClose() = 0;
};

}  // namespace orvane
