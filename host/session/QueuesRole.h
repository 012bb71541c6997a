#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

class StreamController;
class WorkspaceController;

// The queues one session's work runs on.
struct SessionQueues {
    std::shared_ptr<SerialQueue> control;            // control traffic, the handshake, close's steps
    std::shared_ptr<SerialQueue> media;              // UDP replies and pinned connections
    std::shared_ptr<SerialQueue> videoSend;          // video transmit; connections are cancelled behind it
    std::shared_ptr<BlockingQueue> displayReconfig;  // the stream's display reconfiguration
    std::shared_ptr<SerialQueue> semantic;           // accessibility and window work
    std::shared_ptr<SerialQueue> files;              // the Mac's files
    std::shared_ptr<SerialQueue> main;               // the isolated seat, pastes, workspace observers
};

// Where a session's work runs and waits: its runtime (clock, timers, main
// queue, virtual in tests), its queues and its two job runners. It owns no
// state and takes no lock of the session's: a job it runs reaches the
// session's state, if at all, through LifecycleRole::lendState, and a stream
// job never does.
class QueuesRole {
  public:
    virtual ~QueuesRole() = default;

    virtual Runtime& runtime() = 0;
    virtual const SessionQueues& queues() const = 0;

    // One job on the session's stream executor, run while the session exists
    // (workspace jobs keep their order with the stream's).
    virtual void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) = 0;
    virtual void enqueueWorkspaceJob(std::function<void(WorkspaceController&, JobContext&)> job) = 0;
    // The same, after the stream jobs queued before it, even once the session
    // is gone (what a closed session's disposal waits behind).
    virtual void enqueueOnStreamExecutor(std::function<void(JobContext&)> job) = 0;
    // One job on the shared background runner, run while the session exists.
    virtual void enqueueBackgroundJob(std::function<void(JobContext&)> job) = 0;
};

}  // namespace orvane
