#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/session/SessionServices.h"
#include "host/session/VirtualWorkspaceClosePolicy.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

class SessionCore;

// What close hands the disposal job: the values it took from the session at
// the moment of the close, and the engines and services the job needs. The
// session itself is held weakly; the job may run after it is gone.
struct WorkspaceDisposalRequest {
    std::weak_ptr<SessionCore> session;
    std::string sessionID;
    std::optional<uint64_t> ownedGeneration;
    bool createdDisplay = false;
    bool mirrorActive = false;
    VirtualWorkspaceClosePolicy policy = VirtualWorkspaceClosePolicy::handoffToReplacementSession;
    std::function<void(std::optional<uint64_t> generation)> onScheduleGraceTeardown;
    std::shared_ptr<StreamController> stream;
    SessionServices services;
};

// Decides, after a session closed, what becomes of its virtual workspace: the
// virtual display it created, the physical displays mirrored onto it and the
// windows it moved there. Handed off to a successor: untouched. Kept for the
// grace period: the mouse fence is reset and the server is asked to tear the
// display down later. Torn down now: the machine's windows and displays come
// back and the display goes. A display the session no longer owns (its
// generation moved on) is never touched.
//
// The job runs on the session's stream executor, after every stream job
// queued before the close; it holds no session lock across a wait.
class WorkspaceDisposal {
  public:
    // Pauses for the display configuration to settle between steps.
    static constexpr std::chrono::milliseconds settleAfterMirrorRelease{90};
    static constexpr std::chrono::milliseconds settleAfterMirrorDestroy{220};
    static constexpr std::chrono::milliseconds settleAfterWindowRestore{90};
    static constexpr std::chrono::milliseconds settleAfterPlainDestroy{80};
    // The front window noted before a teardown is brought back at these times
    // if the display changes pushed it away.
    static constexpr std::chrono::milliseconds firstDriftRestore{150};
    static constexpr std::chrono::milliseconds secondDriftRestore{450};
    static constexpr std::chrono::seconds anchorMaxAge{12};
    static constexpr std::chrono::seconds captureStopDeadline{5};

    explicit WorkspaceDisposal(SessionCore& core);

    // Queues the job on the session's stream executor.
    void enqueue(WorkspaceDisposalRequest request);

    // The job and the teardown it may run; on the stream executor.
    static void finishWorkspaceAfterClose(JobContext& job, const WorkspaceDisposalRequest& request);
    static void tearDownVirtualWorkspace(JobContext& job, const SessionServices& services,
                                         const std::shared_ptr<StreamController>& stream,
                                         std::optional<uint64_t> generation, bool mirroring);

  private:
    SessionCore& core_;
};

}  // namespace orvane
