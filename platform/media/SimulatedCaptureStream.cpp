#include "platform/media/SimulatedCaptureStream.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

namespace {

int frameDimension(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, 2, PixelBuffer::maxDimension)); }

PixelBufferAttachments attachmentsFor(const StreamConfiguration& configuration) {
    return {.primaries = configuration.colorSpace == CaptureColorSpace::displayP3 ? ColorPrimaries::displayP3
                                                                                  : ColorPrimaries::bt709,
            .transfer = TransferFunction::bt709,
            .matrix = configuration.colorMatrix};
}

}  // namespace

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

void SimulatedCaptureStream::complete(const std::shared_ptr<SerialQueue>& queue, Completion completion,
                                      std::expected<void, CaptureStreamError> result) {
    queue->async([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// ---- outputs -----------------------------------------------------------------------------------

std::optional<SimulatedCaptureStream::Output>* SimulatedCaptureStream::outputSlotLocked(StreamOutputType type) {
    if (type == StreamOutputType::screen) return &screenOutput_;
    if (type == StreamOutputType::audio) return &audioOutput_;
    return nullptr;  // no microphone here
}

std::expected<void, CaptureStreamError> SimulatedCaptureStream::addStreamOutput(
    std::weak_ptr<CaptureStreamOutput> output, StreamOutputType type, std::shared_ptr<SerialQueue> queue) {
    std::lock_guard guard(mutex_);
    auto* slot = outputSlotLocked(type);
    if (slot == nullptr || slot->has_value() || !queue) {
        return std::unexpected(
            CaptureStreamError{CaptureStreamError::failedToAddOutput, "Failed to add stream output."});
    }
    *slot = Output{std::move(output), std::move(queue)};
    return {};
}

std::expected<void, CaptureStreamError> SimulatedCaptureStream::removeStreamOutput(StreamOutputType type) {
    std::lock_guard guard(mutex_);
    auto* slot = outputSlotLocked(type);
    if (slot == nullptr || !slot->has_value()) {
        return std::unexpected(CaptureStreamError{CaptureStreamError::failedToAddOutput, "No such stream output."});
    }
    slot->reset();
    return {};
}

// ---- start and stop ----------------------------------------------------------------------------

void SimulatedCaptureStream::startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    {
        std::lock_guard guard(mutex_);
        if (state_ == State::starting || state_ == State::running) {
            complete(queue, std::move(completion),
                     std::unexpected(CaptureStreamError{CaptureStreamError::attemptToStartStreamState,
                                                        "The stream is already running."}));
            return;
        }
        state_ = State::starting;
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
        if (state_ != State::starting) {
            result = std::unexpected(CaptureStreamError{CaptureStreamError::failedToStart,
                                                        "The stream stopped before its start completed."});
        } else if (failure) {
            state_ = State::idle;
            result = std::unexpected(std::move(*failure));
        } else {
            state_ = State::running;
            startTimersLocked();
        }
    }
    complete(queue, std::move(completion), std::move(result));
}

void SimulatedCaptureStream::stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::expected<void, CaptureStreamError> result;
    {
        std::lock_guard guard(mutex_);
        if (state_ == State::starting || state_ == State::running) {
            state_ = State::idle;
            cancelTimersLocked();
        } else {
            result = std::unexpected(
                CaptureStreamError{CaptureStreamError::attemptToStopStreamState, "The stream is not running."});
        }
    }
    complete(queue, std::move(completion), std::move(result));
}

void SimulatedCaptureStream::stopWithError(CaptureStreamError error) {
    {
        std::lock_guard guard(mutex_);
        if (state_ != State::starting && state_ != State::running) return;
        state_ = State::stopped;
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
        if (state_ == State::running) startTimersLocked();
    }
    complete(queue, std::move(completion), {});
}

void SimulatedCaptureStream::updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                                                 Completion completion) {
    {
        std::lock_guard guard(mutex_);
        const bool resized =
            configuration.width != configuration_.width || configuration.height != configuration_.height;
        const auto lag = hooks_->resizeLag();
        if (resized && state_ == State::running && lag > std::chrono::nanoseconds::zero()) {
            resizeDueNs_ = runtime_.clock().monotonicNs() + static_cast<uint64_t>(lag.count());
        } else if (resized) {
            frameWidth_ = configuration.width;
            frameHeight_ = configuration.height;
            resizeDueNs_ = 0;
        }
        configuration_ = std::move(configuration);
        ++configurationUpdates_;
        if (state_ == State::running) startTimersLocked();
    }
    complete(queue, std::move(completion), {});
}

// ---- timers ------------------------------------------------------------------------------------

std::chrono::nanoseconds SimulatedCaptureStream::frameIntervalLocked() const {
    const double refreshHz = SimulatedCaptureScene::refreshRateHz(*model_, filter_);
    double seconds = 1.0 / refreshHz;
    if (auto minimum = configuration_.minimumFrameInterval.seconds(); minimum && *minimum > seconds) {
        seconds = std::min(*minimum, 1.0);
    }
    return std::chrono::nanoseconds(std::max<int64_t>(std::llround(seconds * 1e9), 1'000'000));
}

void SimulatedCaptureStream::startTimersLocked() {
    cancelTimersLocked();
    const auto interval = frameIntervalLocked();
    frameTimer_ = runtime_.makeTimer(queue_);
    frameTimer_->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->renderFrame();
    });
    frameTimer_->schedule(interval, interval);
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

std::shared_ptr<PixelBuffer> SimulatedCaptureStream::takeBuffer(PixelFormat format, int width, int height,
                                                                int64_t queueDepth) {
    const auto maximum = static_cast<size_t>(std::clamp<int64_t>(queueDepth, 4, 16));
    if (!pool_ || pool_->options().format != format || pool_->options().width != width ||
        pool_->options().height != height || pool_->options().maximumBufferCount != maximum) {
        pool_ = std::make_unique<PixelBufferPool>(PixelBufferPool::Options{.format = format,
                                                                           .width = width,
                                                                           .height = height,
                                                                           .minimumBufferCount = 4,
                                                                           .maximumBufferCount = maximum});
    }
    return pool_->takeBuffer();
}

void SimulatedCaptureStream::renderFrame() {
    const uint64_t nowNs = runtime_.clock().monotonicNs();
    ContentFilter filter;
    StreamConfiguration configuration;
    std::optional<Output> output;
    std::chrono::nanoseconds interval;
    int width = 0, height = 0;
    {
        std::lock_guard guard(mutex_);
        if (state_ != State::running || !screenOutput_) return;
        if (resizeDueNs_ != 0 && nowNs >= resizeDueNs_) {
            frameWidth_ = configuration_.width;
            frameHeight_ = configuration_.height;
            resizeDueNs_ = 0;
        }
        filter = filter_;
        configuration = configuration_;
        output = screenOutput_;
        interval = frameIntervalLocked();
        width = frameDimension(frameWidth_);
        height = frameDimension(frameHeight_);
    }
    SampleBuffer sample{.presentationTime = MediaTime::fromNanoseconds(static_cast<int64_t>(nowNs)),
                        .duration = MediaTime::fromNanoseconds(interval.count()),
                        .frameInfo = hooks_->frameInfo()};
    if (sceneBuilder_.build(*model_, filter, configuration, hooks_->content(), static_cast<double>(nowNs) / 1e9,
                            scene_)) {
        auto buffer = takeBuffer(configuration.pixelFormat, width, height, configuration.queueDepth);
        if (!buffer) return;  // the consumer holds every buffer: the frame is dropped
        renderer_.render(scene_, *buffer);
        buffer->setAttachments(attachmentsFor(configuration));
        sample.imageBuffer = std::move(buffer);
    } else {
        sample.frameInfo = FrameInfo{.status = static_cast<int64_t>(FrameStatus::blank)};
    }
    output->queue->async([target = output->output, self = shared_from_this(), sample = std::move(sample)] {
        if (auto receiver = target.lock()) receiver->didOutputSampleBuffer(*self, sample, StreamOutputType::screen);
    });
}

void SimulatedCaptureStream::deliverAudio() {
    std::optional<Output> output;
    int64_t sampleRate = 0, channelCount = 0;
    {
        std::lock_guard guard(mutex_);
        if (state_ != State::running || !audioOutput_ || !configuration_.capturesAudio) return;
        output = audioOutput_;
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
    output->queue->async([target = output->output, self = shared_from_this(), sample = std::move(sample)] {
        if (auto receiver = target.lock()) receiver->didOutputSampleBuffer(*self, sample, StreamOutputType::audio);
    });
}

// ---- inspection --------------------------------------------------------------------------------

bool SimulatedCaptureStream::isCapturing() const {
    std::lock_guard guard(mutex_);
    return state_ == State::running;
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
    return type == StreamOutputType::screen ? screenOutput_.has_value() : audioOutput_.has_value();
}

std::chrono::nanoseconds SimulatedCaptureStream::frameInterval() const {
    std::lock_guard guard(mutex_);
    return frameIntervalLocked();
}

}  // namespace orvane
