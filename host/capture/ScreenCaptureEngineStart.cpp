#include "host/capture/CaptureGeometry.h"
#include "host/capture/ScreenCaptureEngine.h"

namespace orvane {

struct ScreenCaptureEngine::StartJob {
    StartRequest request{};
    Completion completion{};
    uint64_t generation = 0;
    CaptureTargetBounds bounds{};
    std::shared_ptr<CaptureStream> stream{};
    bool withAudio = false;
};

struct ScreenCaptureEngine::UpdateJob {
    StartRequest request{};
    Completion completion{};
    std::shared_ptr<CaptureStream> stream{};  // the stream the update began with
    CaptureTargetBounds bounds{};
};

// ---- start -------------------------------------------------------------------------------------

void ScreenCaptureEngine::start(StartRequest request, Completion completion) {
    auto job = std::make_shared<StartJob>(StartJob{std::move(request), std::move(completion)});
    job->withAudio = job->request.config.audioCodec != AudioCodecType::none;
    Previous previous;
    {
        std::lock_guard guard(stateLock_);
        previous = invalidateLocked();
        job->generation = startGeneration_;
    }
    if (!previous.stream) {
        resolveForStart(job);
        return;
    }
    stopStream(std::move(previous.stream), previous.audioOutputAttached,
               [self = shared_from_this(), job] { self->resolveForStart(job); });
}

void ScreenCaptureEngine::resolveForStart(const std::shared_ptr<StartJob>& job) {
    resolver_->resolveContent(job->request.config, job->request.sourceRect,
                              [self = shared_from_this(), job](CaptureTargetResolver::Result target) {
                                  if (!target) {
                                      self->finish(job->completion, std::unexpected(std::move(target.error())));
                                      return;
                                  }
                                  self->makeStream(job, std::move(*target));
                              });
}

std::expected<void, CaptureStreamError> ScreenCaptureEngine::attachOutputs(CaptureStream& stream, bool withAudio) {
    auto screen = stream.addStreamOutput(weak_from_this(), StreamOutputType::screen, videoQueue_);
    if (!screen) return screen;
    if (!withAudio) return {};
    auto audio = stream.addStreamOutput(weak_from_this(), StreamOutputType::audio, audioQueue_);
    if (!audio) (void)stream.removeStreamOutput(StreamOutputType::screen);
    return audio;
}

void ScreenCaptureEngine::makeStream(const std::shared_ptr<StartJob>& job, ResolvedCaptureTarget target) {
    {
        std::lock_guard guard(stateLock_);
        if (startGeneration_ != job->generation) return finish(job->completion, std::unexpected(CaptureCancelled{}));
    }
    job->bounds = target.bounds;
    if (job->request.onBeforeStart) {
        // No stream exists yet, so a refusal leaves nothing to clean up.
        auto ready = job->request.onBeforeStart(job->bounds);
        if (!ready) return finish(job->completion, std::unexpected(std::move(ready.error())));
    }
    const auto settings = CaptureGeometry::makeStreamConfiguration(
        job->request.config, job->bounds, job->request.hideSystemCursor, job->request.sourceRect);
    job->stream = screenCapture_->makeStream(std::move(target.filter), settings, weak_from_this());
    if (auto attached = attachOutputs(*job->stream, job->withAudio); !attached) {
        return finish(job->completion, std::unexpected(std::move(attached.error())));
    }
    bool current = false;
    {
        std::lock_guard guard(stateLock_);
        current = startGeneration_ == job->generation;
        if (current) startingStream_ = job->stream;
    }
    if (!current) {
        (void)job->stream->removeStreamOutput(StreamOutputType::screen);
        if (job->withAudio) (void)job->stream->removeStreamOutput(StreamOutputType::audio);
        return finish(job->completion, std::unexpected(CaptureCancelled{}));
    }
    job->stream->startCapture(
        controlQueue_, [self = shared_from_this(), job](auto started) { self->onStarted(job, std::move(started)); });
}

void ScreenCaptureEngine::onStarted(const std::shared_ptr<StartJob>& job,
                                    std::expected<void, CaptureStreamError> started) {
    bool committed = false;
    {
        std::lock_guard guard(stateLock_);
        const bool stillStarting = startingStream_ == job->stream;
        if (started && stillStarting && startGeneration_ == job->generation) {
            startingStream_.reset();
            stream_ = job->stream;
            audioOutputAttached_ = job->withAudio;
            currentConfig_ = job->request.config;
            currentBounds_ = job->bounds;
            currentSourceRect_ = job->request.sourceRect;
            hideSystemCursor_ = job->request.hideSystemCursor;
            isRunning_ = true;
            fpsWindowStart_ = MonotonicTime{};
            fpsWindowCount_ = 0;
            lastReportedFPS_ = 0;
            committed = true;
        } else if (!started && stillStarting) {
            startingStream_.reset();
        }
    }
    if (committed) return succeed(job->completion, job->bounds);
    // Overtaken, stopped on its own meanwhile, or failed: the start stops its
    // own stream before it reports.
    Result result = started ? Result(std::unexpected(CaptureCancelled{})) : Result(std::unexpected(started.error()));
    stopStream(job->stream, job->withAudio,
               [self = shared_from_this(), job, result = std::move(result)] { self->finish(job->completion, result); });
}

// ---- update ------------------------------------------------------------------------------------

bool ScreenCaptureEngine::canUpdateInPlace(const StreamConfig& current, const StreamConfig& next) {
    const bool audioAlike = (current.audioCodec == AudioCodecType::none) == (next.audioCodec == AudioCodecType::none);
    const bool seatAlike = (current.mode == CaptureMode::isolatedSeat) == (next.mode == CaptureMode::isolatedSeat);
    const bool kindAlike = CaptureGeometry::isWindowKind(current.mode) == CaptureGeometry::isWindowKind(next.mode);
    return audioAlike && seatAlike && kindAlike;
}

void ScreenCaptureEngine::updateConfiguration(StartRequest request, Completion completion) {
    std::shared_ptr<CaptureStream> stream;
    std::optional<StreamConfig> current;
    {
        std::lock_guard guard(stateLock_);
        stream = stream_;
        current = currentConfig_;
    }
    if (!stream || !current || !canUpdateInPlace(*current, request.config)) {
        start(std::move(request), std::move(completion));
        return;
    }
    auto job = std::make_shared<UpdateJob>(UpdateJob{std::move(request), std::move(completion), std::move(stream)});
    resolveForUpdate(job, *current);
}

void ScreenCaptureEngine::resolveForUpdate(const std::shared_ptr<UpdateJob>& job, const StreamConfig& current) {
    const auto& next = job->request.config;
    bool sameTarget = false;
    if (CaptureGeometry::isWindowKind(next.mode)) {
        sameTarget = current.windowID == next.windowID;
    } else if (current.displayID == next.displayID) {
        if (auto quick = resolver_->quickDisplayBounds(next, job->request.sourceRect)) {
            job->bounds = *quick;
            controlQueue_->async([self = shared_from_this(), job] { self->applyUpdate(job); });
            return;
        }
        sameTarget = true;
    }
    resolver_->resolveContent(next, job->request.sourceRect,
                              [self = shared_from_this(), job, sameTarget](CaptureTargetResolver::Result target) {
                                  if (!target)
                                      return self->finish(job->completion, std::unexpected(std::move(target.error())));
                                  job->bounds = target->bounds;
                                  if (sameTarget) return self->applyUpdate(job);
                                  job->stream->updateContentFilter(
                                      std::move(target->filter), self->controlQueue_,
                                      [self, job](std::expected<void, CaptureStreamError> updated) {
                                          if (!updated) {
                                              return self->finish(job->completion,
                                                                  std::unexpected(std::move(updated.error())));
                                          }
                                          self->applyUpdate(job);
                                      });
                              });
}

void ScreenCaptureEngine::applyUpdate(const std::shared_ptr<UpdateJob>& job) {
    const auto& next = job->bounds;
    {
        std::lock_guard guard(stateLock_);
        if (stream_ != job->stream) return finish(job->completion, std::unexpected(CaptureCancelled{}));
        // A rotation in place: frames of the old orientation are still on
        // their way and are held back until one of the new arrives, or 1.2 s.
        if (currentBounds_ &&
            (next.pixelHeight < next.pixelWidth) != (currentBounds_->pixelHeight < currentBounds_->pixelWidth)) {
            transitionOrientationGate_ =
                OrientationGate{next.pixelHeight < next.pixelWidth, runtime_.clock().monotonicNow() + orientationGate};
        }
    }
    if (job->request.onBeforeStart) {
        auto ready = job->request.onBeforeStart(next);
        if (!ready) return finish(job->completion, std::unexpected(std::move(ready.error())));
    }
    const auto settings = CaptureGeometry::makeStreamConfiguration(
        job->request.config, next, job->request.hideSystemCursor, job->request.sourceRect);
    job->stream->updateConfiguration(
        settings, controlQueue_, [self = shared_from_this(), job](std::expected<void, CaptureStreamError> updated) {
            if (!updated) {
                return self->finish(job->completion, std::unexpected(std::move(updated.error())));
            }
            self->commitUpdate(job);
        });
}

void ScreenCaptureEngine::commitUpdate(const std::shared_ptr<UpdateJob>& job) {
    {
        std::lock_guard guard(stateLock_);
        if (stream_ != job->stream) return finish(job->completion, std::unexpected(CaptureCancelled{}));
        currentConfig_ = job->request.config;
        currentBounds_ = job->bounds;
        currentSourceRect_ = job->request.sourceRect;
        hideSystemCursor_ = job->request.hideSystemCursor;
    }
    succeed(job->completion, job->bounds);
}

}  // namespace orvane
