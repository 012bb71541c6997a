#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/control/ControlMessage.h"
#include "host/session/SessionStateLender.h"
#include "host/stream/StreamController.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// What the snapshots reach of their session: its state record (the flags,
// the client, the link figures, the owner's snapshot callback), the stream
// engine's figures and keyframe, one message to the client, its log, and the
// stream executor. The session implements it; a test fakes it.
//
// Every member may be called from any thread; none inside lendState.
class SnapshotPort : public SessionStateLender {
  public:
    virtual void log(const std::string& line) const = 0;
    // One message to the client; a failed send is the control channel's to handle.
    virtual void sendControl(const ControlMessage& message) = 0;
    // The stream engine; its own locks are never taken inside lendState.
    virtual StreamController& stream() = 0;
    // One job on the session's stream executor, run while the session exists.
    virtual void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) = 0;
};

}  // namespace orvane
