#include "platform/media/CaptureStreamParts.h"

#include <algorithm>
#include <cmath>

namespace orvane {

std::optional<CaptureStreamOutputs::Output>* CaptureStreamOutputs::slot(StreamOutputType type) {
    if (type == StreamOutputType::screen) return &screen_;
    if (type == StreamOutputType::audio) return &audio_;
    return nullptr;  // no microphone here
}

std::expected<void, CaptureStreamError> CaptureStreamOutputs::add(std::weak_ptr<CaptureStreamOutput> output,
                                                                  StreamOutputType type,
                                                                  std::shared_ptr<SerialQueue> queue) {
    auto* target = slot(type);
    if (target == nullptr || target->has_value() || !queue) {
        return std::unexpected(
            CaptureStreamError{CaptureStreamError::failedToAddOutput, "Failed to add stream output."});
    }
    *target = Output{std::move(output), std::move(queue)};
    return {};
}

std::expected<void, CaptureStreamError> CaptureStreamOutputs::remove(StreamOutputType type) {
    auto* target = slot(type);
    if (target == nullptr || !target->has_value()) {
        return std::unexpected(CaptureStreamError{CaptureStreamError::failedToAddOutput, "No such stream output."});
    }
    target->reset();
    return {};
}

bool CaptureStreamOutputs::has(StreamOutputType type) const {
    return type == StreamOutputType::screen ? screen_.has_value() : audio_.has_value();
}

void CaptureStreamOutputs::deliver(const Output& output, std::shared_ptr<CaptureStream> stream, SampleBuffer sample,
                                   StreamOutputType type) {
    output.queue->async([target = output.output, stream = std::move(stream), sample = std::move(sample), type] {
        if (auto receiver = target.lock()) receiver->didOutputSampleBuffer(*stream, sample, type);
    });
}

bool CaptureStreamOutputs::wantsFrame(const Output& output) {
    auto receiver = output.output.lock();
    return receiver && receiver->wantsFrame();
}

std::expected<void, CaptureStreamError> CaptureStreamLifecycle::beginStart() {
    if (isLive()) {
        return std::unexpected(
            CaptureStreamError{CaptureStreamError::attemptToStartStreamState, "The stream is already running."});
    }
    state_ = State::starting;
    return {};
}

std::expected<void, CaptureStreamError> CaptureStreamLifecycle::finishStart(std::optional<CaptureStreamError> failure) {
    if (state_ != State::starting) {
        return std::unexpected(
            CaptureStreamError{CaptureStreamError::failedToStart, "The stream stopped before its start completed."});
    }
    if (failure) {
        state_ = State::idle;
        return std::unexpected(std::move(*failure));
    }
    state_ = State::running;
    return {};
}

std::expected<void, CaptureStreamError> CaptureStreamLifecycle::stop() {
    if (!isLive()) {
        return std::unexpected(
            CaptureStreamError{CaptureStreamError::attemptToStopStreamState, "The stream is not running."});
    }
    state_ = State::idle;
    return {};
}

bool CaptureStreamLifecycle::stopOnOwn() {
    if (!isLive()) return false;
    state_ = State::stopped;
    return true;
}

void completeCaptureCall(const std::shared_ptr<SerialQueue>& queue, CaptureStream::Completion completion,
                         std::expected<void, CaptureStreamError> result) {
    queue->async([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

std::chrono::nanoseconds captureFrameInterval(double refreshHz, const StreamConfiguration& configuration) {
    double seconds = 1.0 / std::clamp(refreshHz, 1.0, 1000.0);
    if (auto minimum = configuration.minimumFrameInterval.seconds(); minimum && *minimum > seconds) {
        seconds = std::min(*minimum, 1.0);
    }
    return std::chrono::nanoseconds(std::max<int64_t>(std::llround(seconds * 1e9), 1'000'000));
}

std::shared_ptr<TimerSource> startFrameTimer(Runtime& runtime, std::shared_ptr<SerialQueue> queue,
                                             std::chrono::nanoseconds interval, std::function<void()> tick) {
    auto timer = runtime.makeTimer(std::move(queue));
    timer->setHandler(std::move(tick));
    timer->schedule(interval, interval);
    return timer;
}

int captureFrameDimension(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, 2, PixelBuffer::maxDimension));
}

PixelBufferAttachments captureAttachments(const StreamConfiguration& configuration) {
    return {.primaries = configuration.colorSpace == CaptureColorSpace::displayP3 ? ColorPrimaries::displayP3
                                                                                  : ColorPrimaries::bt709,
            .transfer = TransferFunction::bt709,
            .matrix = configuration.colorMatrix};
}

std::shared_ptr<PixelBuffer> takeFrameBuffer(std::unique_ptr<PixelBufferPool>& pool, PixelFormat format, int width,
                                             int height, int64_t queueDepth,
                                             std::shared_ptr<PixelStorageAllocator> allocator) {
    const auto maximum = static_cast<size_t>(std::clamp<int64_t>(queueDepth, 4, 16));
    if (!pool || pool->options().format != format || pool->options().width != width ||
        pool->options().height != height || pool->options().maximumBufferCount != maximum ||
        pool->options().allocator != allocator) {
        pool = std::make_unique<PixelBufferPool>(PixelBufferPool::Options{.format = format,
                                                                          .width = width,
                                                                          .height = height,
                                                                          .minimumBufferCount = 4,
                                                                          .maximumBufferCount = maximum,
                                                                          .allocator = std::move(allocator)});
    }
    return pool->takeBuffer();
}

}  // namespace orvane
