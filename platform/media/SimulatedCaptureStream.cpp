#include "platform/media/SimulatedCaptureStream.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

std::shared_ptr<SimulatedCaptureStream> SimulatedCaptureStream::create(Parts parts, ContentFilter filter,
                                                                       StreamConfiguration configuration,
                                                                       std::weak_ptr<CaptureStreamDelegate> delegate) {
    return std::make_shared<SimulatedCaptureStream>(Passkey{}, std::move(parts), std::move(filter),
                                                    std::move(configuration), std::move(delegate));
}

SimulatedCaptureStream::SimulatedCaptureStream(Passkey, Parts parts, ContentFilter filter,
                                               StreamConfiguration configuration,
                                               std::weak_ptr<CaptureStreamDelegate> delegate)
    : runtime_(parts.runtime),
      model_(std::move(parts.model)),
      hooks_(std::move(parts.hooks)),
      delegate_(std::move(delegate)),
      queue_(runtime_.makeQueue("com.orvane.capture.stream", QualityOfService::userInteractive)),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      frameWidth_(configuration_.width),
      frameHeight_(configuration_.height) {}

SimulatedCaptureStream::~SimulatedCaptureStream() {
    std::lock_guard guard(mutex_);
    cancelTimersLocked();
}

// ---- outputs -----------------------------------------------------------------------------------

std::expected<void, CaptureStreamError> SimulatedCaptureStream::addStreamOutput(
    std::weak_ptr<CaptureStreamOutput> output, StreamOutputType type, std::shared_ptr<SerialQueue> queue) {
    std::lock_guard guard(mutex_);
    return outputs_.add(std::move(output), type, std::move(queue));
}

std::expected<void, CaptureStreamError> SimulatedCaptureStream::removeStreamOutput(StreamOutputType type) {
    std::lock_guard guard(mutex_);
    return outputs_.remove(type);
}

// ---- start and stop ----------------------------------------------------------------------------

void SimulatedCaptureStream::startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    {
        std::lock_guard guard(mutex_);
        if (auto refused = lifecycle_.beginStart(); !refused) {
            completeCaptureCall(queue, std::move(completion), std::move(refused));
            return;
        }
    }
    auto failure = hooks_->takeStartFailure();
    queue_->asyncAfter(hooks_->startDelay(),
                       [self = shared_from_this(), queue = std::move(queue), completion = std::move(completion),
                        failure = std::move(failure)] { self->finishStart(queue, completion, failure); });
}

void SimulatedCaptureStream::finishStart(std::shared_ptr<SerialQueue> queue, Completion completion,
                                         std::optional<CaptureStreamError> failure) {
    std::expected<void, CaptureStreamError> result;
    {
        std::lock_guard guard(mutex_);
        result = lifecycle_.finishStart(std::move(failure));
        if (result) startTimersLocked();
    }
    completeCaptureCall(queue, std::move(completion), std::move(result));
}

void SimulatedCaptureStream::stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::expected<void, CaptureStreamError> result;
    {
        std::lock_guard guard(mutex_);
        result = lifecycle_.stop();
        if (result) cancelTimersLocked();
    }
    completeCaptureCall(queue, std::move(completion), std::move(result));
}

void SimulatedCaptureStream::stopWithError(CaptureStreamError error) {
    {
        std::lock_guard guard(mutex_);
        if (!lifecycle_.stopOnOwn()) return;
        cancelTimersLocked();
    }
    queue_->async([self = shared_from_this(), error = std::move(error)] {
        if (auto delegate = self->delegate_.lock()) delegate->didStopWithError(*self, error);
    });
}

// ---- updates -----------------------------------------------------------------------------------

void SimulatedCaptureStream::updateContentFilter(ContentFilter filter, std::shared_ptr<SerialQueue> queue,
                                                 Completion completion) {
    {
        std::lock_guard guard(mutex_);
        filter_ = std::move(filter);
        ++filterUpdates_;
        if (lifecycle_.isRunning()) startTimersLocked();
    }
    completeCaptureCall(queue, std::move(completion), {});
}

void SimulatedCaptureStream::updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                                                 Completion completion) {
    {
        std::lock_guard guard(mutex_);
        const bool resized =
            configuration.width != configuration_.width || configuration.height != configuration_.height;
        const auto lag = hooks_->resizeLag();
        if (resized && lifecycle_.isRunning() && lag > std::chrono::nanoseconds::zero()) {
            resizeDueNs_ = runtime_.clock().monotonicNs() + static_cast<uint64_t>(lag.count());
        } else if (resized) {
            frameWidth_ = configuration.width;
            frameHeight_ = configuration.height;
            resizeDueNs_ = 0;
        }
        configuration_ = std::move(configuration);
        ++configurationUpdates_;
        if (lifecycle_.isRunning()) startTimersLocked();
    }
    completeCaptureCall(queue, std::move(completion), {});
}

// ---- timers ------------------------------------------------------------------------------------

std::chrono::nanoseconds SimulatedCaptureStream::frameIntervalLocked() const {
    return captureFrameInterval(SimulatedCaptureScene::refreshRateHz(*model_, filter_), configuration_);
}

void SimulatedCaptureStream::startTimersLocked() {
    cancelTimersLocked();
    const auto interval = frameIntervalLocked();
    frameTimer_ = startFrameTimer(runtime_, queue_, interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->renderFrame();
    });
    if (!configuration_.capturesAudio) return;
    audioTimer_ = runtime_.makeTimer(queue_);
    audioTimer_->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deliverAudio();
    });
    audioTimer_->schedule(audioBlock, audioBlock);
}

void SimulatedCaptureStream::cancelTimersLocked() {
    if (frameTimer_) frameTimer_->cancel();
    if (audioTimer_) audioTimer_->cancel();
    frameTimer_.reset();
    audioTimer_.reset();
}

// ---- frames and audio --------------------------------------------------------------------------

void SimulatedCaptureStream::renderFrame() {
    const uint64_t nowNs = runtime_.clock().monotonicNs();
    ContentFilter filter;
    StreamConfiguration configuration;
    std::optional<CaptureStreamOutputs::Output> output;
    std::chrono::nanoseconds interval;
    int width = 0, height = 0;
    {
        std::lock_guard guard(mutex_);
        if (!lifecycle_.isRunning() || !outputs_.screen()) return;
        if (resizeDueNs_ != 0 && nowNs >= resizeDueNs_) {
            frameWidth_ = configuration_.width;
            frameHeight_ = configuration_.height;
            resizeDueNs_ = 0;
        }
        filter = filter_;
        configuration = configuration_;
        output = outputs_.screen();
        interval = frameIntervalLocked();
        width = captureFrameDimension(frameWidth_);
        height = captureFrameDimension(frameHeight_);
    }
    if (!CaptureStreamOutputs::wantsFrame(*output)) return;  // nothing would take it: not rendered
    SampleBuffer sample{.presentationTime = MediaTime::fromNanoseconds(static_cast<int64_t>(nowNs)),
                        .duration = MediaTime::fromNanoseconds(interval.count()),
                        .frameInfo = hooks_->frameInfo()};
    if (sceneBuilder_.build(*model_, filter, configuration, hooks_->content(), static_cast<double>(nowNs) / 1e9,
                            scene_)) {
        auto buffer = takeFrameBuffer(pool_, configuration.pixelFormat, width, height, configuration.queueDepth);
        if (!buffer) return;  // the consumer holds every buffer: the frame is dropped
        renderer_.render(scene_, *buffer);
        buffer->setAttachments(captureAttachments(configuration));
        sample.imageBuffer = std::move(buffer);
    } else {
        sample.frameInfo = FrameInfo{.status = static_cast<int64_t>(FrameStatus::blank)};
    }
    CaptureStreamOutputs::deliver(*output, shared_from_this(), std::move(sample), StreamOutputType::screen);
}

void SimulatedCaptureStream::deliverAudio() {
    std::optional<CaptureStreamOutputs::Output> output;
    int64_t sampleRate = 0, channelCount = 0;
    {
        std::lock_guard guard(mutex_);
        if (!lifecycle_.isRunning() || !outputs_.audio() || !configuration_.capturesAudio) return;
        output = outputs_.audio();
        sampleRate = std::clamp<int64_t>(configuration_.sampleRate, 8'000, 192'000);
        channelCount = std::clamp<int64_t>(configuration_.channelCount, 1, 8);
    }
    const auto frames = static_cast<size_t>(sampleRate * audioBlock.count() / 1000);
    std::vector<std::vector<float>> channels(static_cast<size_t>(channelCount), std::vector<float>(frames));
    const double step = 2 * std::numbers::pi * toneHz / static_cast<double>(sampleRate);
    for (size_t i = 0; i < frames; ++i) {
        const float value = toneAmplitude * static_cast<float>(std::sin(tonePhase_));
        for (auto& channel : channels) channel[i] = value;
        tonePhase_ = std::fmod(tonePhase_ + step, 2 * std::numbers::pi);
    }
    auto list =
        std::make_shared<AudioBufferList>(AudioBufferList::planarFloat(static_cast<double>(sampleRate), channels));
    const auto nowNs = static_cast<int64_t>(runtime_.clock().monotonicNs());
    SampleBuffer sample{.presentationTime = MediaTime::fromNanoseconds(nowNs),
                        .duration = MediaTime::fromNanoseconds(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(audioBlock).count()),
                        .audioBuffers = std::move(list)};
    CaptureStreamOutputs::deliver(*output, shared_from_this(), std::move(sample), StreamOutputType::audio);
}

// ---- inspection --------------------------------------------------------------------------------

bool SimulatedCaptureStream::isCapturing() const {
    std::lock_guard guard(mutex_);
    return lifecycle_.isRunning();
}

ContentFilter SimulatedCaptureStream::filter() const {
    std::lock_guard guard(mutex_);
    return filter_;
}

StreamConfiguration SimulatedCaptureStream::configuration() const {
    std::lock_guard guard(mutex_);
    return configuration_;
}

int SimulatedCaptureStream::filterUpdateCount() const {
    std::lock_guard guard(mutex_);
    return filterUpdates_;
}

int SimulatedCaptureStream::configurationUpdateCount() const {
    std::lock_guard guard(mutex_);
    return configurationUpdates_;
}

bool SimulatedCaptureStream::hasOutput(StreamOutputType type) const {
    std::lock_guard guard(mutex_);
    return outputs_.has(type);
}

std::chrono::nanoseconds SimulatedCaptureStream::frameInterval() const {
    std::lock_guard guard(mutex_);
    return frameIntervalLocked();
}

}  // namespace orvane
