#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/control/ControlMessage.h"
#include "host/api/HostSessionSnapshot.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/stream/MediaLink.h"
#include "host/stream/SessionLifecycle.h"
#include "host/stream/StreamSenderPorts.h"
#include "platform/runtime/BlockingQueue.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// What the streaming side of a session may reach of the session: its
// lifecycle as a read-only cell, one control message to the client, the
// close that keeps the workspace, the snapshot, the owner's grace-teardown
// callbacks, the input injector, the session's queues
// and runtime. Nothing else of the session is visible here: the session
// implements this port, and calls the stream only through its
// StreamController.
//
// Every member may be called from any thread, none with the stream's record
// lock held; none of them lends the session's state.
class StreamSessionPort {
  public:
    virtual ~StreamSessionPort() = default;

    // This port owning the session, held weakly: what work queued for later
    // and engine callbacks hold, so that they do nothing once it is gone.
    virtual std::weak_ptr<StreamSessionPort> weakSession() = 0;
    // Authenticated, not closed, not displaced.
    virtual bool isLive() const = 0;
    // The session's lifecycle as the session publishes it; the stream's
    // record reads it under its own lock.
    virtual std::shared_ptr<const SessionLifecycleCell> lifecycle() const = 0;
    // The session's media link, whose stream half the stream's record
    // publishes.
    virtual std::shared_ptr<MediaLinkCell> mediaLink() const = 0;
    virtual const std::string& sessionID() const = 0;
    virtual Runtime& runtime() const = 0;
    // One line to the session's log.
    virtual void log(const std::string& line) const = 0;

    // One message to the client; a failed send is the control channel's to
    // handle.
    virtual void sendControl(const ControlMessage& message) = 0;
    // Ends the session with `reason`, telling its owner, and keeps its
    // workspace for the grace period: the client may come back.
    virtual void closeKeepingWorkspace(std::string reason) = 0;

    // The session's telemetry, and its hand-over to the owner (nothing once
    // closed).
    virtual HostSessionSnapshot makeSnapshot() const = 0;
    virtual void publishSnapshot(const HostSessionSnapshot& snapshot) = 0;
    // The session's current snapshot, made and handed over by the session on
    // its own queue: a stream job neither waits for it nor takes the
    // session's lock.
    virtual void publishSnapshot() = 0;
    // Runs `work` on the session's control queue, behind the messages sent
    // before: what needs the session's own state (a snapshot) is done there,
    // never in a stream job. The caller guards what `work` holds.
    virtual void onControlQueue(std::function<void()> work) = 0;

    // The owner's grace teardown of a virtual display the session leaves
    // behind: asked for, or called off; nothing without an owner's callback.
    virtual void scheduleGraceTeardown(std::optional<uint64_t> generation) = 0;
    virtual void cancelGraceTeardown() = 0;

    virtual InputInjectorInterface& inputInjector() = 0;
    // The isolated seat the session was made with (the host's at that
    // moment); none: no seat runs.
    virtual std::shared_ptr<IsolatedSeatManagerInterface> isolatedSeat() const = 0;
    // What the session's media sender is made with.
    virtual StreamSenderPorts senderPorts() = 0;

    // The session's runner of stream jobs, its display reconfiguration queue
    // (display work of a session never overlaps) and its semantic queue.
    virtual SerialAsyncExecutor& streamExecutor() = 0;
    virtual BlockingQueue& displayReconfigQueue() = 0;
    virtual const std::shared_ptr<SerialQueue>& semanticQueue() = 0;
};

}  // namespace orvane
