#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/control/StreamConfig.h"
#include "host/stream/StreamMedia.h"
#include "host/stream/StreamServices.h"
#include "host/stream/StreamSessionPort.h"
#include "host/stream/StreamState.h"
#include "host/stream/StreamStatistics.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// One session's capture pipeline: it brings the capture, the encoders, the
// cursor tracker and the sender's pacing to a settled target (a start with
// retries, or an update in place), commits what runs to the stream's record
// and tells the client when it cannot. Which target is captured is the
// configuration job's; what a capture error leads to is the controller's.
//
// It runs on the session's stream executor, inside a job of its controller,
// which lends it the session, the services and the statistics and calls it
// only while it lives. The hook it hands the capture engine holds this
// pipeline and the session weakly and fails the start once either is gone.
class LiveCapturePipeline : public std::enable_shared_from_this<LiveCapturePipeline> {
    struct Passkey {};

  public:
    // Waits of the pipeline; a missed deadline counts as a failed start.
    static constexpr std::chrono::seconds captureCallDeadline{10};
    static constexpr std::chrono::seconds captureStopDeadline{5};

    struct Parts {
        const std::shared_ptr<StreamSessionPort>& session;
        const StreamServices& services;
        std::shared_ptr<StreamState> state;
        std::shared_ptr<StreamMedia> media;
        StreamStatistics& statistics;
    };
    static std::shared_ptr<LiveCapturePipeline> create(Parts parts);
    LiveCapturePipeline(Passkey, Parts parts);

    // Starts or updates the pipeline for a settled target; true when it runs
    // with `config` (capped for the path). It gives up when the session is
    // no longer live or (unless `skipSequenceCheck`) `sequence` is stale or
    // the client stopped, and counts in activeTransitionDepth until it
    // returns, so capture errors raised by the restart itself are not taken
    // for a failing stream.
    bool apply(JobContext& job, const StreamConfig& config, bool forceRestart, uint64_t sequence,
               bool skipSequenceCheck);
    // The captured window `windowID` now has `frame`: see
    // WorkspaceStreamPort::followResizedCapturedWindow.
    std::optional<std::string> followResizedWindow(JobContext& job, const StreamConfig& config,
                                                   const DisplayRect& frame, uint32_t windowID);
    // Stops the capture stream; `done` runs once, from any thread.
    void stopCapture(std::function<void()> done);
    // Stops the capture stream and waits for it (bounded).
    void stopCaptureAndWait(JobContext& job);
    // The client is told why the capture failed, and the speakers are no
    // longer muted for the stream.
    void reportFailure(const CaptureEngineError& error);
    bool isFinalCaptureError(const CaptureEngineError& error) const;
    bool hasScreenRecordingPermission() const;

  private:
    using CaptureResult = ScreenCaptureEngine::Result;
    struct Plan;

    Plan plan(const StreamConfig& requested, bool forceRestart);
    std::optional<Rect> seatContentSourceRect(JobContext& job);
    ScreenCaptureEngine::StartRequest captureRequest(const Plan& plan);
    CaptureResult startOrUpdateCapture(JobContext& job, const Plan& plan, uint64_t sequence, bool skipSequenceCheck);
    CaptureResult startCaptureWithRetry(JobContext& job, const ScreenCaptureEngine::StartRequest& request,
                                        uint64_t sequence, bool skipSequenceCheck);
    CaptureResult runCaptureCall(JobContext& job, const ScreenCaptureEngine::StartRequest& request, bool update);
    ScreenCaptureEngine::BeforeStartHook prepareEncoderBeforeCaptureStart(const VideoEncoderSettings& settings);
    void reportStartFailure(const CaptureEngineError& error, uint64_t sequence, bool skipSequenceCheck);
    bool finish(JobContext& job, const Plan& plan, const CaptureTargetBounds& bounds);
    void restartCursorAndKeyframe(const Plan& plan, const CaptureTargetBounds& bounds);
    bool isSequenceCurrent(uint64_t sequence, bool skipSequenceCheck) const;

    StreamSessionPort& session_;
    const std::weak_ptr<StreamSessionPort> weakSession_;
    const StreamServices& services_;
    const std::shared_ptr<StreamState> state_;
    const std::shared_ptr<StreamMedia> media_;
    const LiveStreamEngines& engines_;
    const std::shared_ptr<StreamSender> sender_;
    StreamStatistics& statistics_;
};

}  // namespace orvane
