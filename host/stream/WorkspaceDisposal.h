#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/stream/StreamController.h"
#include "host/stream/StreamServices.h"
#include "host/stream/StreamSessionPort.h"
#include "host/stream/VirtualWorkspaceClosePolicy.h"
#include "host/stream/VirtualWorkspaceTeardown.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// What close hands the disposal job: the values it took from the stream at
// the moment of the close, and the engines and services the job needs. The
// job may run after the session is gone.
struct WorkspaceDisposalRequest : WorkspaceCloseRequest {
    std::shared_ptr<StreamController> stream;
    StreamServices services;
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
    // The teardown at a session's close settles a little longer after the
    // mirror goes than the server's grace teardown, and keeps only a front
    // window seen in the last 12 s: the one the reconnecting client left.
    // It checks the display's generation once, after the destroy, and always
    // settles after the mirror release.
    static constexpr VirtualWorkspaceTeardownParams teardownParams{
        .settleAfterMirrorRelease = std::chrono::milliseconds{90},
        .settleAfterMirrorDestroy = std::chrono::milliseconds{220},
        .settleAfterWindowRestore = std::chrono::milliseconds{90},
        .settleAfterPlainDestroy = std::chrono::milliseconds{80},
        .anchorMaxAge = std::chrono::seconds{12},
        .driftRestoreDelays = {std::chrono::milliseconds{150}, std::chrono::milliseconds{450}},
        .giveUpAtEveryStep = false,
        .settleOnlyAfterARelease = false,
    };
    static constexpr std::chrono::seconds captureStopDeadline{5};

    explicit WorkspaceDisposal(StreamSessionPort& session);

    // Queues the job on the session's stream executor.
    void enqueue(WorkspaceDisposalRequest request);

    // The job and the teardown it may run; on the stream executor.
    static void finishWorkspaceAfterClose(JobContext& job, const WorkspaceDisposalRequest& request);
    static void tearDownVirtualWorkspace(JobContext& job, const StreamServices& services,
                                         const std::shared_ptr<StreamController>& stream,
                                         std::optional<uint64_t> generation, bool mirroring);

    // The teardown's front-window note through the session layer's window
    // lock: the rail's focus sequence and the monotonic clock are read with
    // the anchor, and the drift restores run on the lock's restore queue,
    // asking `isStillWanted` (when given) before they raise anything.
    static std::function<VirtualWorkspaceTeardown::ScheduleDriftRestore(std::chrono::seconds maxAge)> frontWindowNote(
        std::shared_ptr<HostSessionWindowLockInterface> windowLock, const WindowRailEngineInterface& rail,
        const Clock& clock, std::function<bool()> isStillWanted);

  private:
    StreamSessionPort& session_;
};

}  // namespace orvane
