#include "platform/x11/X11CaptureStream.h"

#include <algorithm>
#include <cmath>

#include "platform/x11/X11WindowFacts.h"

namespace orvane {

namespace {

int frameDimension(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, 2, PixelBuffer::maxDimension)); }

PixelBufferAttachments attachmentsFor(const StreamConfiguration& configuration) {
    return {.primaries = configuration.colorSpace == CaptureColorSpace::displayP3 ? ColorPrimaries::displayP3
                                                                                  : ColorPrimaries::bt709,
            .transfer = TransferFunction::bt709,
            .matrix = configuration.colorMatrix};
}

CaptureStreamError sourceGone() {
    return {CaptureStreamError::noCaptureSource, "The captured display or window is gone."};
}

}  // namespace

std::shared_ptr<X11CaptureStream> X11CaptureStream::create(Parts parts, ContentFilter filter,
                                                           StreamConfiguration configuration,
                                                           std::weak_ptr<CaptureStreamDelegate> delegate) {
    return std::make_shared<X11CaptureStream>(Passkey{}, std::move(parts), std::move(filter), std::move(configuration),
                                              std::move(delegate));
}

X11CaptureStream::X11CaptureStream(Passkey, Parts parts, ContentFilter filter, StreamConfiguration configuration,
                                   std::weak_ptr<CaptureStreamDelegate> delegate)
    : runtime_(parts.runtime),
      display_(std::move(parts.display)),
      displays_(std::move(parts.displays)),
      delegate_(std::move(delegate)),
      queue_(runtime_.makeQueue("com.orvane.capture.stream", QualityOfService::userInteractive)),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)) {}

X11CaptureStream::~X11CaptureStream() {
    std::lock_guard guard(mutex_);
    cancelTimerLocked();
}

void X11CaptureStream::complete(const std::shared_ptr<SerialQueue>& queue, Completion completion,
                                std::expected<void, CaptureStreamError> result) {
    queue->async([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// An audio output is taken like any other, but X has no audio to give it:
// it never hears a sample.
std::optional<X11CaptureStream::Output>* X11CaptureStream::outputSlotLocked(StreamOutputType type) {
    if (type == StreamOutputType::screen) return &screenOutput_;
    if (type == StreamOutputType::audio) return &audioOutput_;
    return nullptr;
}

std::expected<void, CaptureStreamError> X11CaptureStream::addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                                          StreamOutputType type,
                                                                          std::shared_ptr<SerialQueue> queue) {
    std::lock_guard guard(mutex_);
    auto* slot = outputSlotLocked(type);
    if (slot == nullptr || slot->has_value() || !queue) {
        return std::unexpected(
            CaptureStreamError{CaptureStreamError::failedToAddOutput, "Failed to add stream output."});
    }
    *slot = Output{std::move(output), std::move(queue)};
    return {};
}

std::expected<void, CaptureStreamError> X11CaptureStream::removeStreamOutput(StreamOutputType type) {
    std::lock_guard guard(mutex_);
    auto* slot = outputSlotLocked(type);
    if (slot == nullptr || !slot->has_value()) {
        return std::unexpected(CaptureStreamError{CaptureStreamError::failedToAddOutput, "No such stream output."});
    }
    slot->reset();
    return {};
}

void X11CaptureStream::startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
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
    queue_->async([self = shared_from_this(), queue = std::move(queue), completion = std::move(completion)] {
        self->finishStart(queue, completion);
    });
}

void X11CaptureStream::finishStart(std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::string failure;
    if (!grabber_) {
        auto opened = X11FrameGrabber::open(display_);
        if (opened)
            grabber_ = std::move(*opened);
        else
            failure = opened.error();
    }
    std::expected<void, CaptureStreamError> result;
    {
        std::lock_guard guard(mutex_);
        if (state_ != State::starting) {
            result = std::unexpected(CaptureStreamError{CaptureStreamError::failedToStart,
                                                        "The stream stopped before its start completed."});
        } else if (!grabber_) {
            state_ = State::idle;
            result = std::unexpected(CaptureStreamError{CaptureStreamError::failedToStart, failure});
        } else {
            state_ = State::running;
            changed_ = true;
            startTimerLocked();
        }
    }
    complete(queue, std::move(completion), std::move(result));
}

void X11CaptureStream::stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::expected<void, CaptureStreamError> result;
    {
        std::lock_guard guard(mutex_);
        if (state_ == State::starting || state_ == State::running) {
            state_ = State::idle;
            cancelTimerLocked();
        } else {
            result = std::unexpected(
                CaptureStreamError{CaptureStreamError::attemptToStopStreamState, "The stream is not running."});
        }
    }
    complete(queue, std::move(completion), std::move(result));
}

void X11CaptureStream::stopWithError(CaptureStreamError error) {
    {
        std::lock_guard guard(mutex_);
        if (state_ != State::starting && state_ != State::running) return;
        state_ = State::stopped;
        cancelTimerLocked();
    }
    queue_->async([self = shared_from_this(), error = std::move(error)] {
        if (auto delegate = self->delegate_.lock()) delegate->didStopWithError(*self, error);
    });
}

void X11CaptureStream::updateContentFilter(ContentFilter filter, std::shared_ptr<SerialQueue> queue,
                                           Completion completion) {
    {
        std::lock_guard guard(mutex_);
        filter_ = std::move(filter);
        changed_ = true;
        if (state_ == State::running) startTimerLocked();
    }
    complete(queue, std::move(completion), {});
}

void X11CaptureStream::updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                                           Completion completion) {
    {
        std::lock_guard guard(mutex_);
        configuration_ = std::move(configuration);
        changed_ = true;
        if (state_ == State::running) startTimerLocked();
    }
    complete(queue, std::move(completion), {});
}

std::chrono::nanoseconds X11CaptureStream::frameInterval() const {
    std::lock_guard guard(mutex_);
    return frameIntervalLocked();
}

std::chrono::nanoseconds X11CaptureStream::frameIntervalLocked() const {
    std::optional<X11Monitor> monitor;
    if (const auto* display = std::get_if<DisplayContentFilter>(&filter_)) {
        monitor = displays_->monitor(display->display.displayID);
    }
    if (!monitor) monitor = displays_->mainMonitor();
    const double refreshHz = monitor ? monitor->mode.refreshRateHz : X11Displays::fallbackRefreshHz;
    double seconds = 1.0 / std::clamp(refreshHz, 1.0, 1000.0);
    if (auto minimum = configuration_.minimumFrameInterval.seconds(); minimum && *minimum > seconds) {
        seconds = std::min(*minimum, 1.0);
    }
    return std::chrono::nanoseconds(std::max<int64_t>(std::llround(seconds * 1e9), 1'000'000));
}

void X11CaptureStream::startTimerLocked() {
    cancelTimerLocked();
    const auto interval = frameIntervalLocked();
    frameTimer_ = runtime_.makeTimer(queue_);
    frameTimer_->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
    frameTimer_->schedule(interval, interval);
}

void X11CaptureStream::cancelTimerLocked() {
    if (frameTimer_) frameTimer_->cancel();
    frameTimer_.reset();
}

std::optional<Rect> X11CaptureStream::sourceRootPixels(const ContentFilter& filter,
                                                       const StreamConfiguration& configuration) const {
    if (const auto* window = std::get_if<WindowContentFilter>(&filter)) {
        auto facts = X11WindowFactsReader(grabber_->connection()).read(window->window.windowID);
        if (!facts) return std::nullopt;
        return facts->frameRootPixels;
    }
    const auto& display = std::get<DisplayContentFilter>(filter).display;
    const auto monitor = displays_->monitor(display.displayID);
    if (!monitor) return std::nullopt;
    if (!configuration.sourceRect) return monitor->rootPixels;
    Rect source = *configuration.sourceRect;
    source.x += monitor->rootPixels.x;
    source.y += monitor->rootPixels.y;
    return source.intersection(monitor->rootPixels);
}

std::shared_ptr<PixelBuffer> X11CaptureStream::takeBuffer(const StreamConfiguration& configuration) {
    const int width = frameDimension(configuration.width);
    const int height = frameDimension(configuration.height);
    const auto maximum = static_cast<size_t>(std::clamp<int64_t>(configuration.queueDepth, 4, 16));
    if (!pool_ || pool_->options().format != configuration.pixelFormat || pool_->options().width != width ||
        pool_->options().height != height || pool_->options().maximumBufferCount != maximum) {
        pool_ = std::make_unique<PixelBufferPool>(PixelBufferPool::Options{.format = configuration.pixelFormat,
                                                                           .width = width,
                                                                           .height = height,
                                                                           .minimumBufferCount = 4,
                                                                           .maximumBufferCount = maximum});
    }
    return pool_->takeBuffer();
}

void X11CaptureStream::deliver(const Output& output, SampleBuffer sample) {
    output.queue->async([target = output.output, self = shared_from_this(), sample = std::move(sample)] {
        if (auto receiver = target.lock()) receiver->didOutputSampleBuffer(*self, sample, StreamOutputType::screen);
    });
}

void X11CaptureStream::tick() {
    const uint64_t nowNs = runtime_.clock().monotonicNs();
    ContentFilter filter;
    StreamConfiguration configuration;
    std::optional<Output> output;
    std::chrono::nanoseconds interval;
    bool changed = false;
    {
        std::lock_guard guard(mutex_);
        if (state_ != State::running || !screenOutput_) return;
        filter = filter_;
        configuration = configuration_;
        output = screenOutput_;
        interval = frameIntervalLocked();
        changed = std::exchange(changed_, false);
    }
    SampleBuffer sample{.presentationTime = MediaTime::fromNanoseconds(static_cast<int64_t>(nowNs)),
                        .duration = MediaTime::fromNanoseconds(interval.count()),
                        .frameInfo = FrameInfo{.status = static_cast<int64_t>(FrameStatus::complete)}};
    const bool damaged = grabber_->takeDamage();
    if (!damaged && !changed && hasFrame_) {
        sample.frameInfo->status = static_cast<int64_t>(FrameStatus::idle);
        deliver(*output, std::move(sample));
        return;
    }
    const auto source = sourceRootPixels(filter, configuration);
    if (!source) {
        stopWithError(sourceGone());
        return;
    }
    const auto image = grabber_->grab(*source);
    auto buffer = image ? takeBuffer(configuration) : nullptr;
    if (image && !buffer) {
        // The consumer holds every buffer: this frame is dropped, and the
        // next tick grabs afresh.
        std::lock_guard guard(mutex_);
        changed_ = true;
        return;
    }
    if (!image || !scaler_.scale(*image, *buffer, configuration.preservesAspectRatio, configuration.colorMatrix)) {
        hasFrame_ = false;
        sample.frameInfo->status = static_cast<int64_t>(FrameStatus::blank);
        deliver(*output, std::move(sample));
        return;
    }
    buffer->setAttachments(attachmentsFor(configuration));
    sample.imageBuffer = std::move(buffer);
    hasFrame_ = true;
    deliver(*output, std::move(sample));
}

}  // namespace orvane
