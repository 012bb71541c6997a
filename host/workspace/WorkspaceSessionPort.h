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

// What a session's workspace may reach of the session: its liveness, the
// client's control channel, the owner's grace teardown,
// the session's queues, its accessibility bridge and runtime. The session
// implements it; the workspace holds it weakly wherever work waits.
//
// Every member may be called from any thread. The stream's record, which the
// workspace reads and writes too, is lent by the stream (WorkspaceStreamPort).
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
};

}  // namespace orvane
