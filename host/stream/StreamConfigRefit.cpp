#include <functional>
#include <optional>

#include "host/stream/StreamConfigRun.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// The catalog's refits end within a few hundred milliseconds (two passes
// 22 ms apart, or one pass over a mirrored screen's windows); past this the
// job goes on without them.
constexpr auto windowRefitDeadline = 5s;

}  // namespace

// The stage's windows follow the resized display. The catalog writes the
// first pass on the calling thread, before the pipeline starts, and the
// second one 22 ms later while the capture restarts: the first frames at
// the new size already show the windows in place.
PendingCompletion<bool> StreamConfigRun::refitVirtualStage(JobContext& job, const DisplayRect& targetBounds,
                                                           const DisplayRect& previousBounds) {
    return job.beginDone([catalog = services_.appCatalog, targetBounds, previousBounds](std::function<void()> done) {
        catalog->refitWindowsOnVirtualDisplay(targetBounds, previousBounds, std::move(done));
    });
}

// Every window on the mirrored screen moves to where the refit policy puts
// it in the new usable area.
PendingCompletion<bool> StreamConfigRun::refitMirroredDisplay(JobContext& job, const MirrorRefitRequest& request) {
    return job.beginDone([catalog = services_.appCatalog, request](std::function<void()> done) {
        catalog->refitWindowsOnMirroredDisplay(request, std::move(done));
    });
}

// Neither waits for the other: the pipeline's answer is the job's, the
// refit only has to be over before the job goes on.
bool StreamConfigRun::applyCapturePipelineChild(PendingCompletion<bool> refit, bool forceRestart) {
    const bool ok = pipeline_.apply(run_.job, run_.working, forceRestart, run_.sequence, false);
    (void)run_.job.finish(refit, windowRefitDeadline, "window refit");
    return ok;
}

}  // namespace orvane
