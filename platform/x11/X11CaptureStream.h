#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/desktop/PulseAudioCapture.h"
#include "platform/media/CaptureStream.h"
#include "platform/media/CaptureStreamParts.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/runtime/Runtime.h"
#include "platform/x11/FrameScaler.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11FrameGrabber.h"

namespace orvane {

// A capture stream of an X screen. Between a successful start and a stop it
// grabs the source on a timer of the runtime, at the display's refresh rate
// capped by the minimum frame interval, and scales it into pooled buffers of
// the configured format and size (aspect kept unless asked otherwise). The
// source is the display (or the configured rectangle of it), or a window's
// frame cropped from the root: what covers the window shows, and excluded
// windows stay in the picture (X composes no per-window picture). When
// XDamage saw no change since the last frame, a tick sends an idle sample
// instead. The cursor is never drawn in.
//
// Sound: a stream configured to capture audio, with an audio output and a
// sound source, records the default sink of the PulseAudio server from its
// start to its stop and hands it to the audio output as interleaved 32-bit
// float blocks at the configured rate and channel count. Without a server
// nothing is captured, and the start says so in one log line.
//
// The stream grabs over a connection of its own, opened when it starts. All
// its work runs on its queue "com.orvane.capture.stream"; frames go to the
// screen output on the output's queue; a tick whose frame the output does not
// want is skipped without a grab, and a frame for which every pooled buffer
// is still held by the consumer is dropped.
class X11CaptureStream final : public CaptureStream, public std::enable_shared_from_this<X11CaptureStream> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::string display;  // empty: DISPLAY
        std::shared_ptr<X11Displays> displays;
        std::optional<PulseAudioCaptureOptions> sound{};  // none: no sound
    };

    static std::shared_ptr<X11CaptureStream> create(Parts parts, ContentFilter filter,
                                                    StreamConfiguration configuration,
                                                    std::weak_ptr<CaptureStreamDelegate> delegate);
    X11CaptureStream(Passkey, Parts parts, ContentFilter filter, StreamConfiguration configuration,
                     std::weak_ptr<CaptureStreamDelegate> delegate);
    ~X11CaptureStream() override;

    std::expected<void, CaptureStreamError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                            StreamOutputType type,
                                                            std::shared_ptr<SerialQueue> queue) override;
    std::expected<void, CaptureStreamError> removeStreamOutput(StreamOutputType type) override;
    void startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void updateContentFilter(ContentFilter filter, std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                             Completion completion) override;

    std::chrono::nanoseconds frameInterval() const;

  private:
    void finishStart(std::shared_ptr<SerialQueue> queue, Completion completion);
    std::chrono::nanoseconds frameIntervalLocked() const;
    void startTimerLocked();
    void cancelTimerLocked();
    void stopWithError(CaptureStreamError error);
    // On the stream's queue: the sound capture a start with an audio output
    // asks for (none when not asked, or without a server).
    std::unique_ptr<PulseAudioCapture> startSound();
    // On the sound's thread: one block to the audio output.
    void deliverSound(std::span<const float> interleaved);
    void tick();
    std::optional<Rect> sourceRootPixels(const ContentFilter& filter, const StreamConfiguration& configuration) const;

    Runtime& runtime_;
    const std::string display_;
    std::shared_ptr<X11Displays> displays_;
    const std::optional<PulseAudioCaptureOptions> soundOptions_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<SerialQueue> queue_;

    mutable std::mutex mutex_;
    ContentFilter filter_;
    StreamConfiguration configuration_;
    CaptureStreamOutputs outputs_;
    CaptureStreamLifecycle lifecycle_;
    bool changed_ = true;  // the filter or configuration changed since the last frame
    std::shared_ptr<TimerSource> frameTimer_;
    // Made and ended outside the lock (its end waits for its thread, which
    // takes the lock to deliver).
    std::unique_ptr<PulseAudioCapture> sound_;

    // Touched only on queue_.
    std::unique_ptr<X11FrameGrabber> grabber_;
    FrameScaler scaler_;
    std::unique_ptr<PixelBufferPool> pool_;
    bool hasFrame_ = false;
};

}  // namespace orvane
