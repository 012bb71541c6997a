#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/session/HostSessionInterface.h"
#include "host/session/SessionServices.h"
#include "host/session/SessionStateLender.h"
#include "host/session/SessionTransport.h"
#include "host/stream/StreamController.h"
#include "host/workspace/WorkspaceController.h"
#include "platform/net/StreamConnection.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// What close and replacement reach of their session: its state record, the
// object the owner holds, its transport and the control channel's deadline
// and TCP frames, the engines close detaches (stream, workspace, clipboard,
// input), the shared services it resets (fence, mute guard, rail, seat), the
// workspace disposal, and the runtime and queues its steps run on. The
// session implements it; a test fakes it.
//
// Every member may be called from any thread; none inside lendState.
class CloserPort : public SessionStateLender {
  public:
    // This port owning the session, held weakly by work queued for later.
    virtual std::weak_ptr<CloserPort> weakSession() = 0;
    virtual const std::string& sessionID() const = 0;
    // Where the replaced client's close waits, where UDP sends queue (close
    // goes behind them) and connections are cancelled, where focus probes
    // and pushes wait, and where the isolated seat is served.
    virtual const std::shared_ptr<SerialQueue>& controlQueue() const = 0;
    virtual const std::shared_ptr<SerialQueue>& videoSendQueue() const = 0;
    virtual const std::shared_ptr<SerialQueue>& mediaQueue() const = 0;
    virtual const std::shared_ptr<SerialQueue>& semanticQueue() const = 0;
    virtual const std::shared_ptr<SerialQueue>& mainQueue() const = 0;
    // The session object its owner holds; null once it is gone.
    virtual std::shared_ptr<HostSessionInterface> owner() const = 0;

    virtual const SessionTransport& transport() const = 0;
    // See ControlChannel::endHandshakeDeadline, encodeTCPControlFrame and
    // sendTCPFrame.
    virtual void endHandshakeDeadline() = 0;
    virtual std::optional<Bytes> encodeTCPControlFrame(const ControlMessage& message) = 0;
    virtual void sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) = 0;

    // The engines; the stream's own locks are never taken inside lendState.
    virtual const std::shared_ptr<StreamController>& stream() = 0;
    virtual WorkspaceController& workspace() = 0;
    virtual ClipboardSyncInterface& clipboard() = 0;
    virtual InputInjectorInterface& inputInjector() = 0;
    // The shared services the close resets (fence, mute guard).
    virtual const SessionServices& services() const = 0;
    // None when the host has no isolated seat.
    virtual const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() const = 0;

    // What the disposal job holds of the session (weakly), and the job itself.
    virtual std::weak_ptr<StreamSessionPort> streamSession() = 0;
    virtual void disposeWorkspace(WorkspaceCloseRequest request) = 0;
    // Runs `job` on the session's stream executor, after the stream jobs
    // queued before it, even once the session is gone.
    virtual void enqueueOnStreamExecutor(std::function<void(JobContext&)> job) = 0;
};

}  // namespace orvane
