#include "host/stream/LiveCapturePipeline.h"

#include <algorithm>

#include "core/common/Log.h"
#include "host/stream/CapturePipelinePolicy.h"
#include "host/stream/StreamJobGuard.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

const Logger pipelineLog{"HostSession"};

// Pauses between transient capture start failures.
constexpr std::array<std::chrono::milliseconds, 3> startRetryDelays{140ms, 260ms, 420ms};

Rect asRect(const DisplayRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace

struct LiveCapturePipeline::Plan {
    StreamConfig config{};  // capped for the path
    bool local = false;
    bool isUpdate = false;
    StreamConfig previous{};
    int64_t previousPixelWidth = 0;
    int64_t previousPixelHeight = 0;
    VideoEncoderSettings encoder{};  // the size comes with the capture bounds
    std::optional<Rect> sourceRect{};
};

std::shared_ptr<LiveCapturePipeline> LiveCapturePipeline::create(Parts parts) {
    return std::make_shared<LiveCapturePipeline>(Passkey{}, std::move(parts));
}

LiveCapturePipeline::LiveCapturePipeline(Passkey, Parts parts)
    : session_(*parts.session),
      weakSession_(parts.session),
      services_(parts.services),
      state_(std::move(parts.state)),
      media_(std::move(parts.media)),
      engines_(media_->engines()),
      sender_(media_->sender()),
      statistics_(parts.statistics) {}

bool LiveCapturePipeline::apply(JobContext& job, const StreamConfig& config, bool forceRestart, uint64_t sequence,
                                bool skipSequenceCheck) {
    const bool admitted = state_->withState([&](const StreamStateView& s) {
        if (!s.isLive()) return false;
        return skipSequenceCheck ||
               (sequence == s.streaming.latestStreamConfigSeq && !s.streaming.explicitStopRequested);
    });
    if (!admitted) return false;
    // Counts this run in activeTransitionDepth until it returns.
    auto transition = StreamJobGuard::begin(*state_, true, sequence, true);
    if (!transition) return false;

    Plan plan = this->plan(config, forceRestart);
    if (plan.config.mode == CaptureMode::isolatedSeat) plan.sourceRect = seatContentSourceRect(job);
    auto bounds = startOrUpdateCapture(job, plan, sequence, skipSequenceCheck);
    if (!bounds) {
        if (!isCancellation(bounds.error())) reportStartFailure(bounds.error(), sequence, skipSequenceCheck);
        return false;
    }
    return finish(job, plan, *bounds);
}

LiveCapturePipeline::Plan LiveCapturePipeline::plan(const StreamConfig& requested, bool forceRestart) {
    Plan plan;
    NetworkPathKind path = NetworkPathKind::lan;
    bool hasLanMetrics = false;
    std::optional<DisplayRect> virtualSourceRect;
    bool wasStreaming = false;
    state_->withState([&](const StreamStateView& s) {
        path = s.activePath;
        hasLanMetrics = s.streaming.hasReceivedLanLinkMetrics;
        wasStreaming = s.isStreaming;
        plan.previous = s.streaming.activeConfig;
        plan.previousPixelWidth = s.streaming.activePixelWidth;
        plan.previousPixelHeight = s.streaming.activePixelHeight;
        virtualSourceRect = s.streaming.activeVirtualSourceRect;
    });
    plan.local = isLocalHighBandwidth(path);
    plan.config = CapturePipelinePolicy::cappedForPath(requested, path);
    plan.isUpdate = !forceRestart && wasStreaming;
    const auto& config = plan.config;

    // A new bitrate controller unless an update keeps both bitrates.
    const auto bounds = CapturePipelinePolicy::controllerBounds(config, path);
    auto abr = sender_->abrController();
    int64_t effectiveTarget = config.targetBitrateKbps;
    if (plan.isUpdate && config.targetBitrateKbps == plan.previous.targetBitrateKbps &&
        config.maxBitrateKbps == plan.previous.maxBitrateKbps) {
        effectiveTarget = std::clamp(int64_t{abr->currentBitrateKbps()}, bounds.minKbps, bounds.maxKbps);
    } else {
        abr = std::make_shared<AdaptiveBitrateController>(int(bounds.minKbps), int(bounds.maxKbps),
                                                          int(config.targetBitrateKbps), !plan.local);
        sender_->setAbrController(abr);
    }

    if (!plan.isUpdate || config.audioCodec != plan.previous.audioCodec) {
        engines_.audioEncoder->configure(config.audioCodec);
    }
    if (plan.local) {
        const bool fecOn = hasLanMetrics && abr->currentLanPFrameFecRatio() > 0;
        sender_->lanVideoPacer().setRateLimitBps(CapturePipelinePolicy::lanPacerRateBps(effectiveTarget, fecOn));
    }

    using Tuning = CapturePipelinePolicy::Tuning;
    plan.encoder = {.framesPerSecond = CapturePipelinePolicy::encoderFps(config),
                    .codec = config.codec,
                    .targetBitrateKbps = effectiveTarget,
                    .maxBitrateKbps = bounds.maxKbps,
                    .peakBurstMultiplier = plan.local ? Tuning::localBurst : Tuning::wideAreaBurst};
    // A virtual display shows only its viewport; the seat's rectangle is
    // read from the seat itself, on the main queue (apply).
    if (virtualSourceRect && (config.mode == CaptureMode::virtualDisplay || config.mode == CaptureMode::appStage)) {
        plan.sourceRect = asRect(*virtualSourceRect);
    }
    return plan;
}

// While the seat's preview window is shown, only its content below the
// title bar; otherwise the whole window. The window lives on the main queue.
std::optional<Rect> LiveCapturePipeline::seatContentSourceRect(JobContext& job) {
    const auto seat = services_.isolatedSeatManager;
    if (!seat) return std::nullopt;
    auto rect = job.onQueue(
        *session_.runtime().mainQueue(), [seat] { return seat->captureContentSourceRect(); }, captureCallDeadline,
        "isolated seat source rectangle");
    return rect ? *rect : std::nullopt;
}

ScreenCaptureEngine::StartRequest LiveCapturePipeline::captureRequest(const Plan& plan) {
    return {.config = plan.config,
            .hideSystemCursor = true,
            .sourceRect = plan.sourceRect,
            .onBeforeStart = prepareEncoderBeforeCaptureStart(plan.encoder)};
}

LiveCapturePipeline::CaptureResult LiveCapturePipeline::startOrUpdateCapture(JobContext& job, const Plan& plan,
                                                                             uint64_t sequence,
                                                                             bool skipSequenceCheck) {
    const auto request = captureRequest(plan);
    if (!plan.isUpdate) return startCaptureWithRetry(job, request, sequence, skipSequenceCheck);
    auto updated = runCaptureCall(job, request, true);
    if (updated || isFinalCaptureError(updated.error())) return updated;
    // A transient update failure gets one fresh start (with its retries).
    return startCaptureWithRetry(job, request, sequence, skipSequenceCheck);
}

LiveCapturePipeline::CaptureResult LiveCapturePipeline::startCaptureWithRetry(
    JobContext& job, const ScreenCaptureEngine::StartRequest& request, uint64_t sequence, bool skipSequenceCheck) {
    for (size_t attempt = 0;; ++attempt) {
        if (!isSequenceCurrent(sequence, skipSequenceCheck)) return std::unexpected(CaptureCancelled{});
        auto started = runCaptureCall(job, request, false);
        if (started) return started;
        if (isFinalCaptureError(started.error()) || attempt >= startRetryDelays.size()) return started;
        pipelineLog.warning("[OrvaneHost] Capture start transient failure (attempt {}): {}; retrying", attempt + 1,
                            message(started.error()));
        if (!job.sleep(startRetryDelays[attempt])) return std::unexpected(CaptureCancelled{});
    }
}

LiveCapturePipeline::CaptureResult LiveCapturePipeline::runCaptureCall(JobContext& job,
                                                                       const ScreenCaptureEngine::StartRequest& request,
                                                                       bool update) {
    const auto engine = engines_.captureEngine;
    auto result = job.await<CaptureResult>(
        [&](std::function<void(CaptureResult)> done) {
            if (update) return engine->updateConfiguration(request, std::move(done));
            engine->start(request, std::move(done));
        },
        captureCallDeadline, update ? "capture update" : "capture start");
    if (result) return std::move(*result);
    if (result.error() == JobWaitError::stopped) return std::unexpected(CaptureCancelled{});
    return std::unexpected(
        CaptureStreamError{.code = CaptureStreamError::failedToStart, .description = "Capture start timed out"});
}

ScreenCaptureEngine::BeforeStartHook LiveCapturePipeline::prepareEncoderBeforeCaptureStart(
    const VideoEncoderSettings& settings) {
    return [weak = weak_from_this(), weakSession = weakSession_,
            settings](const CaptureTargetBounds& bounds) -> std::expected<void, CaptureHookError> {
        auto self = weak.lock();
        auto session = weakSession.lock();
        if (!self || !session) return std::unexpected(CaptureHookError{"The session is gone"});
        self->sender_->resetForCaptureStart();
        VideoEncoderSettings sized = settings;
        sized.width = bounds.pixelWidth;
        sized.height = bounds.pixelHeight;
        if (auto configured = self->engines_.videoEncoder->configure(sized); !configured) {
            return std::unexpected(CaptureHookError{message(configured.error())});
        }
        self->media_->trace()->step("vt-session");
        return {};
    };
}

void LiveCapturePipeline::reportStartFailure(const CaptureEngineError& error, uint64_t sequence,
                                             bool skipSequenceCheck) {
    const bool current = state_->withState([&](StreamStateView& s) {
        if (!skipSequenceCheck && sequence != s.streaming.latestStreamConfigSeq) return false;
        s.isStreaming = false;
        return true;
    });
    if (current) reportFailure(error);
}

void LiveCapturePipeline::reportFailure(const CaptureEngineError& error) {
    services_.audioMuteGuard->setStreamingAudioActive(false, session_.sessionID());
    session_.sendControl(ControlMessage::StreamStatusError{
        .message = CapturePipelinePolicy::captureErrorUserMessage(error, hasScreenRecordingPermission())});
    session_.publishSnapshot();
}

bool LiveCapturePipeline::finish(JobContext& job, const Plan& plan, const CaptureTargetBounds& bounds) {
    media_->trace()->step("sc-updated");
    const auto& config = plan.config;
    const bool committed = state_->withState([&](StreamStateView& s) {
        // commitCaptureStartLocked
        if (!s.isAuthenticated || s.isClosed) return false;
        s.streaming.activeConfig = config;
        s.streaming.activePixelWidth = bounds.pixelWidth;
        s.streaming.activePixelHeight = bounds.pixelHeight;
        s.isStreaming = true;
        return true;
    });
    auto& muteGuard = *services_.audioMuteGuard;
    if (!committed) {
        stopCaptureAndWait(job);
        muteGuard.setStreamingAudioActive(false, session_.sessionID());
        return false;
    }
    if (!plan.isUpdate || config.audioCodec != plan.previous.audioCodec) {
        muteGuard.setStreamingAudioActive(config.audioCodec != AudioCodecType::none, session_.sessionID());
    }
    // The session may have closed or been displaced while the capture started.
    if (!session_.isLive()) {
        muteGuard.setStreamingAudioActive(false, session_.sessionID());
        stopCaptureAndWait(job);
        return false;
    }
    restartCursorAndKeyframe(plan, bounds);
    statistics_.reportHostStats();
    return true;
}

void LiveCapturePipeline::restartCursorAndKeyframe(const Plan& plan, const CaptureTargetBounds& bounds) {
    using Tuning = CapturePipelinePolicy::Tuning;
    const auto& config = plan.config;
    auto& cursor = *engines_.cursorTracker;
    if (config.mode == CaptureMode::isolatedSeat) {
        cursor.stop();
    } else if (!plan.isUpdate || plan.previous.mode == CaptureMode::isolatedSeat || plan.previous.fps != config.fps) {
        cursor.start(std::max(config.fps, Tuning::cursorMinFps),
                     plan.local ? Tuning::cursorLocalImageBytes : Tuning::cursorWideAreaImageBytes);
        cursor.forceFullShapeResync();
    }
    auto& encoder = *engines_.videoEncoder;
    if (!plan.isUpdate) {
        encoder.reencodeLastFrameAsKeyframe();
    } else if (bounds.pixelWidth == plan.previousPixelWidth && bounds.pixelHeight == plan.previousPixelHeight) {
        encoder.forceKeyframe();
    }
    // A new pixel size makes a new compression session, which starts with a keyframe.
}

std::optional<std::string> LiveCapturePipeline::followResizedWindow(JobContext& job, const StreamConfig& config,
                                                                    const DisplayRect& frame, uint32_t windowID) {
    const Rect bounds{frame.x, frame.y, frame.width, frame.height};
    session_.inputInjector().updateCaptureTarget(CaptureMode::singleWindow, bounds, windowID);
    engines_.cursorTracker->updateCaptureTarget(CaptureMode::singleWindow, bounds, windowID);
    // The window's new size makes a new encoder session before the first
    // frame of the updated capture; the hook learns that size.
    const VideoEncoderSettings encoder{.framesPerSecond = config.fps,
                                       .codec = config.codec,
                                       .targetBitrateKbps = config.targetBitrateKbps,
                                       .maxBitrateKbps = std::max(config.targetBitrateKbps, config.maxBitrateKbps),
                                       .peakBurstMultiplier = CapturePipelinePolicy::Tuning::resizedWindowBurst};
    const auto updated = runCaptureCall(job,
                                        {.config = config,
                                         .hideSystemCursor = true,
                                         .sourceRect = std::nullopt,
                                         .onBeforeStart = prepareEncoderBeforeCaptureStart(encoder)},
                                        true);
    if (updated) {
        engines_.videoEncoder->forceKeyframe();
        return std::nullopt;
    }
    // Overtaken by a newer start or a stop: that call decides what is shown.
    if (isCancellation(updated.error())) return std::nullopt;
    return CapturePipelinePolicy::captureErrorUserMessage(updated.error(), hasScreenRecordingPermission());
}

void LiveCapturePipeline::stopCapture(std::function<void()> done) {
    engines_.captureEngine->stop([done = std::move(done)] {
        if (done) done();
    });
}

void LiveCapturePipeline::stopCaptureAndWait(JobContext& job) {
    (void)job.awaitDone([this](std::function<void()> done) { stopCapture(std::move(done)); }, captureStopDeadline,
                        "capture stop");
}

bool LiveCapturePipeline::isSequenceCurrent(uint64_t sequence, bool skipSequenceCheck) const {
    return state_->withState([&](const StreamStateView& s) {
        return s.isLive() && (skipSequenceCheck || sequence == s.streaming.latestStreamConfigSeq);
    });
}

bool LiveCapturePipeline::hasScreenRecordingPermission() const {
    return !engines_.hasScreenRecordingPermission || engines_.hasScreenRecordingPermission();
}

bool LiveCapturePipeline::isFinalCaptureError(const CaptureEngineError& error) const {
    return CapturePipelinePolicy::isFinalCaptureError(error, hasScreenRecordingPermission());
}

}  // namespace orvane
