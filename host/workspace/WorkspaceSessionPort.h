#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/control/ControlMessage.h"
#include "core/control/SplitStageLayout.h"
#include "core/control/StreamConfig.h"
#include "host/api/AccessibilitySemanticBridgeInterface.h"
#include "host/api/AppCatalogInterface.h"
#include "platform/runtime/BlockingQueue.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// A session's state as its workspace sees it, lent under the session's state
// lock: the lifecycle's facts and the active stream to read (copies), the
// virtual display the session owns, its viewport, the split layout and the
// interaction times to read and write. The rail, focus and list state is the
// workspace's own, under its own lock.
//
// Times are seconds of system uptime.
struct WorkspaceStateView {
    const bool isAuthenticated = false;
    const bool isClosed = false;
    const bool isDisplaced = false;
    const bool isStreaming = false;
    const StreamConfig& activeConfig;
    std::optional<SplitStageLayout>& activeSplitLayout;
    bool& createdVirtualDisplayForSession;
    std::optional<uint64_t>& ownedVirtualDisplayGeneration;
    std::optional<DisplayRect>& activeVirtualSourceRect;
    std::optional<DisplayRect>& activeVirtualViewportBounds;
    // The client sent stopStream; a staging job whose capture runs clears it.
    bool& explicitStopRequested;
    double& lastUserInteractionUptime;
    // The last rail focus request, or the last change the rail engine
    // reported while its rail was locked.
    double& lastRailFocusUptime;

    // Authenticated, not closed, not displaced.
    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
};

// What a session's workspace may reach of the session: its state under the
// session's lock, the client's control channel, the owner's grace teardown,
// the session's queues, its accessibility bridge and runtime. The session
// implements it; the workspace holds it weakly wherever work waits.
//
// Every member may be called from any thread, none with the state lock held
// (withState takes it).
class WorkspaceSessionPort {
  public:
    virtual ~WorkspaceSessionPort() = default;

    // This port owning the session, held weakly by work queued for later.
    virtual std::weak_ptr<WorkspaceSessionPort> weakSession() = 0;
    // Authenticated, not closed, not displaced.
    virtual bool isLive() const = 0;
    virtual Runtime& runtime() const = 0;
    // One line to the session's log.
    virtual void log(const std::string& line) const = 0;

    // One message to the client, queued on the control queue.
    virtual void sendControl(const ControlMessage& message) = 0;
    // One message to the client now; the caller is on the control queue.
    // Nothing is sent once the session closed.
    virtual void sendControlImmediately(const ControlMessage& message) = 0;
    // Whether control messages ride the reliable-message layer over a single
    // UDP flow (a punched or relayed path), where big messages travel slowly.
    virtual bool carriesControlOverSingleUdp() const = 0;
    // Calls off the owner's grace teardown of a virtual display the session
    // left behind: the client stages onto it again.
    virtual void cancelGraceTeardown() = 0;

    virtual AccessibilitySemanticBridgeInterface& semanticBridge() = 0;
    // Display work of a session never overlaps: it runs here.
    virtual BlockingQueue& displayReconfigQueue() = 0;
    virtual const std::shared_ptr<SerialQueue>& semanticQueue() = 0;
    virtual const std::shared_ptr<SerialQueue>& controlQueue() = 0;

    // Runs `function(view)` under the session's state lock and returns its
    // result. The function must not send, wait or call back.
    template <class F>
    auto withState(F&& function) -> std::invoke_result_t<F&, WorkspaceStateView&> {
        using Result = std::invoke_result_t<F&, WorkspaceStateView&>;
        if constexpr (std::is_void_v<Result>) {
            withWorkspaceState([&](WorkspaceStateView& view) { function(view); });
        } else {
            std::optional<Result> result;
            withWorkspaceState([&](WorkspaceStateView& view) { result.emplace(function(view)); });
            return std::move(*result);
        }
    }

  protected:
    virtual void withWorkspaceState(const std::function<void(WorkspaceStateView&)>& function) = 0;
};

}  // namespace orvane
