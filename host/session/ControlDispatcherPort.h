#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/control/ControlMessage.h"
#include "core/control/DisplayInfo.h"
#include "host/api/InputInjectorInterface.h"
#include "host/stream/StreamController.h"
#include "host/workspace/WorkspaceController.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialAsyncExecutor.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// What the control dispatcher reaches of its session: the activity stamp
// every message leaves, one message to the client, the hello handshake, the engines a
// message goes on to (the stream, the workspace side, the input injector),
// the online displays, whether an isolated seat exists, the session's stream
// executor and queues, and its clock. The request handlers are reached
// through their own interface. The session implements this port; a test
// fakes it.
//
// Every member may be called from any thread. The stream's state is the
// stream controller's: the dispatcher asks it, never reads it.
class ControlDispatcherPort {
  public:
    virtual ~ControlDispatcherPort() = default;

    // This port owning the session, held weakly by work queued for later.
    virtual std::weak_ptr<ControlDispatcherPort> weakSession() = 0;
    // A session neither displaced nor closed notes that the client was heard
    // from now and returns true; otherwise nothing changes.
    virtual bool noteClientMessage() = 0;
    // Authenticated, not closed, not displaced.
    virtual bool isLive() const = 0;
    virtual const Clock& clock() const = 0;

    // One message to the client; a failed send is the control channel's to
    // handle.
    virtual void sendControl(const ControlMessage& message) = 0;
    virtual void handleHello(const ControlMessage::Hello& hello) = 0;
    // The client's round trip, to the single-UDP path's reliable layer;
    // nothing on other paths.
    virtual void noteControlRoundTrip(double rttMs) = 0;

    virtual std::vector<DisplayInfo> onlineDisplays() = 0;
    // The host has an isolated seat the client may stream.
    virtual bool hasIsolatedSeat() const = 0;

    // The engines.
    virtual StreamController& stream() = 0;
    virtual const std::shared_ptr<WorkspaceController>& workspace() = 0;
    virtual InputInjectorInterface& inputInjector() = 0;

    // One job on the session's stream executor, run while the session exists
    // (workspace jobs keep their order with the stream's).
    virtual void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) = 0;
    virtual void enqueueWorkspaceJob(std::function<void(WorkspaceController&, JobContext&)> job) = 0;

    virtual const std::shared_ptr<SerialQueue>& semanticQueue() = 0;
    virtual const std::shared_ptr<SerialQueue>& mainQueue() = 0;
};

}  // namespace orvane
