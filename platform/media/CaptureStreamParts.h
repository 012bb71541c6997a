#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "platform/media/CaptureStream.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// What every capture stream keeps alike: its screen and audio outputs (one
// of each; no microphone), each with the queue its samples go to. Not
// locked: a stream calls it under its own lock.
class CaptureStreamOutputs {
  public:
    struct Output {
        std::weak_ptr<CaptureStreamOutput> output;
        std::shared_ptr<SerialQueue> queue;
    };

    // Fails with failedToAddOutput for a second output of a type, a
    // microphone, or no queue.
    std::expected<void, CaptureStreamError> add(std::weak_ptr<CaptureStreamOutput> output, StreamOutputType type,
                                                std::shared_ptr<SerialQueue> queue);
    std::expected<void, CaptureStreamError> remove(StreamOutputType type);
    const std::optional<Output>& screen() const { return screen_; }
    const std::optional<Output>& audio() const { return audio_; }
    bool has(StreamOutputType type) const;

    // Hands `sample` to the output on its queue, while the output lives.
    static void deliver(const Output& output, std::shared_ptr<CaptureStream> stream, SampleBuffer sample,
                        StreamOutputType type);
    // Whether the output, while it lives, wants the next frame made.
    static bool wantsFrame(const Output& output);

  private:
    std::optional<Output>* slot(StreamOutputType type);

    std::optional<Output> screen_;
    std::optional<Output> audio_;
};

// Where a capture stream is between its start and its stop, and the
// answers its start and stop give. Not locked: a stream calls it under its
// own lock.
class CaptureStreamLifecycle {
  public:
    // startCapture's first step: fails while starting or running.
    std::expected<void, CaptureStreamError> beginStart();
    // The start's last step: running, or the start's `failure` (idle again),
    // or a failure when the stream was stopped meanwhile.
    std::expected<void, CaptureStreamError> finishStart(std::optional<CaptureStreamError> failure);
    // stopCapture: idle again; fails unless starting or running.
    std::expected<void, CaptureStreamError> stop();
    // A stop on its own: false (nothing to report) unless starting or running.
    bool stopOnOwn();
    bool isRunning() const { return state_ == State::running; }

  private:
    enum class State : uint8_t { idle, starting, running, stopped };
    bool isLive() const { return state_ == State::starting || state_ == State::running; }

    State state_ = State::idle;
};

// Calls a stream operation's completion on the caller's queue.
void completeCaptureCall(const std::shared_ptr<SerialQueue>& queue, CaptureStream::Completion completion,
                         std::expected<void, CaptureStreamError> result);

// The time between frames: one refresh of the display (1 … 1000 Hz), or the
// configuration's minimum frame interval where that is longer (at most 1 s);
// never below 1 ms.
std::chrono::nanoseconds captureFrameInterval(double refreshHz, const StreamConfiguration& configuration);

// A repeating timer on `queue` that calls `tick` every `interval`, from one
// interval from now.
std::shared_ptr<TimerSource> startFrameTimer(Runtime& runtime, std::shared_ptr<SerialQueue> queue,
                                             std::chrono::nanoseconds interval, std::function<void()> tick);

// A frame side as a pixel buffer takes it: 2 … PixelBuffer::maxDimension.
int captureFrameDimension(int64_t value);

// The colour description of frames made under `configuration`.
PixelBufferAttachments captureAttachments(const StreamConfiguration& configuration);

// A buffer of the pool, made anew when format, size, the queue depth
// (4 … 16 buffers) or the allocator changed; nullptr when the consumer holds
// them all.
std::shared_ptr<PixelBuffer> takeFrameBuffer(std::unique_ptr<PixelBufferPool>& pool, PixelFormat format, int width,
                                             int height, int64_t queueDepth,
                                             std::shared_ptr<PixelStorageAllocator> allocator = nullptr);

}  // namespace orvane
