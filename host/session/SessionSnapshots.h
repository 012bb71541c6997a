#pragma once

#include "core/control/ControlMessage.h"
#include "core/control/IsolatedSeatStatus.h"
#include "host/api/HostSessionSnapshot.h"
#include "host/session/ControlSenderRole.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/SessionServices.h"

namespace orvane {

// The session's live telemetry for the dashboard, and the four ways the
// active session is reached from outside: a picture refresh, a guest push, a
// seat geometry refresh and a seat status push. A snapshot is not atomic
// across components: the session's fields are read together under its lock,
// each engine figure under its engine's own lock.
//
// A guest may push only what the guest agent legitimately originates (focus
// changes and clipboard contents); anything else is logged and dropped, so a
// compromised guest cannot speak to the client as the host.
//
// It reaches its session through its roles and the stream engine. Any thread.
class SessionSnapshots {
  public:
    struct Parts {
        LifecycleRole& lifecycle;    // the flags, the client, the link figures, the owner's callback
        ControlSenderRole& control;  // what goes to the client
        QueuesRole& queues;          // the stream executor
        SessionEngines& engines;     // the stream's figures and keyframe; its locks never inside lendState
    };
    explicit SessionSnapshots(Parts parts);

    HostSessionSnapshot makeSnapshot() const;
    // Builds a snapshot and hands it to onSnapshotUpdated; nothing once closed.
    void publishSnapshot();
    // The same with a snapshot the caller already took.
    void publishSnapshot(const HostSessionSnapshot& snapshot);
    // While live and streaming: the encoder's next frame is a keyframe.
    void forceVisualRefresh();
    void pushGuestControlIfInIsolatedSeat(const ControlMessage& message);
    // While live and streaming the isolated seat: reapplies its capture
    // geometry on the stream executor.
    void refreshIsolatedSeatCaptureGeometry();
    void pushIsolatedSeatStatus(const IsolatedSeatStatus& status);

  private:
    const Parts parts_;
};

}  // namespace orvane
