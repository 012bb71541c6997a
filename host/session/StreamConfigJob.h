#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/control/StreamConfig.h"
#include "host/session/SessionCore.h"
#include "host/stream/RotationTrace.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// What the configuration job asks of the session's capture side.
class StreamConfigJobSteps {
  public:
    virtual ~StreamConfigJobSteps() = default;

    // Starts or updates the capture with `config`; false when it did not
    // (a stale or abandoned call, or a failure already reported to the client).
    virtual bool applyCapturePipeline(JobContext& job, const StreamConfig& config, bool forceRestart, uint64_t sequence,
                                      bool skipSequenceCheck) = 0;
    // Stops the capture engine and waits until it has stopped.
    virtual void stopCaptureAndWait(JobContext& job) = 0;
    // Gives up the session's virtual display and its workspace.
    virtual void leaveVirtualWorkspace(JobContext& job) = 0;
    // Stops pulling new windows onto the stage; nothing while there is no
    // window magnet.
    virtual void deactivateWindowMagnet() {}
};

// The rotation trace of a session: its services' file, its active
// configuration's orientation.
std::shared_ptr<RotationTrace> makeSessionRotationTrace(SessionCore& core);

// How long display work on the session's reconfiguration queue may take
// before the job goes on without it (the manager's own waits end within a
// few seconds).
inline constexpr std::chrono::seconds displayReconfigDeadline{15};

// Runs `work` on the session's display-reconfiguration queue, where display
// work of a session never overlaps, and waits for its result.
template <class F, class T = std::invoke_result_t<F&>>
std::expected<T, JobWaitError> runOnDisplayReconfigQueue(JobContext& job, SessionCore& core, F work,
                                                         std::string_view step) {
    return job.onQueue(*core.queues.displayReconfig, std::move(work), displayReconfigDeadline, step);
}

// Brings the session's stream to what `config` asks: the job of one
// `startStream` (isStart) or `updateStreamConfig`, on the session's stream
// executor. It gives up at once when the session is no longer live or (for
// an update, unless skipSequenceCheck) a newer request was admitted, and is
// counted in activeTransitionDepth until it returns.
//
// Built: `physicalDisplay` (an absent, unknown or virtual display ID means
// the main display; a session that had a virtual display sends the new
// `displayList`), and `virtualDisplay`: a small update (same mode and
// orientation, at most 48 pixels either way) goes straight to the display;
// a larger one or a rotation first notes the front window for the window
// lock. The display is acquired on the reconfiguration queue (a failure
// falls back silently to the main display), the client gets `displayList`
// when the display set changed, the job waits for the display's bounds, and
// the capture pipeline takes the display at its pixel size. A start then
// sends `windowList` and asks for focus probes. An update opens a rotation
// trace (tag: the sequence, "0" when unchecked).
//
// Not built yet, logged and ended after the guard with the stream left as
// it was: `trackpadOnly`, `isolatedSeat`, `singleWindow`, `virtualMirror`,
// `appStage`, and a `virtualDisplay` request while the physical displays are
// mirrored (which must first leave the mirror).
void runStreamConfigJob(SessionCore& core, StreamConfigJobSteps& steps, RotationTrace& trace, JobContext& job,
                        const StreamConfig& config, bool isStart, uint64_t sequence, bool skipSequenceCheck);

}  // namespace orvane
