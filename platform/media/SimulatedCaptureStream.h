#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/desktop/DesktopModel.h"
#include "platform/media/CaptureStream.h"
#include "platform/media/CaptureStreamParts.h"
#include "platform/media/FrameRenderer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SimulatedCaptureHooks.h"
#include "platform/media/SimulatedCaptureScene.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// A capture stream of the simulated desktop. Between a successful start and
// a stop it renders its content into pooled buffers of the configured format
// and size, at the display's refresh rate capped by the minimum frame
// interval, from a timer of the runtime (so virtual time drives it), and
// stamps each frame with the runtime clock. With audio on and an audio output
// added it also delivers 10 ms blocks of 48 kHz float32 audio, a quiet
// 440 Hz tone.
//
// Frames go to the screen output on its queue; a frame the output does not
// want (CaptureStreamOutput::wantsFrame) is not rendered, and a frame for
// which every pooled buffer is still held by the consumer (more than the
// queue depth) is dropped. Rendering, timers and the stop report run on the stream's own
// queue "com.orvane.capture.stream".
class SimulatedCaptureStream final : public CaptureStream, public std::enable_shared_from_this<SimulatedCaptureStream> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<const DesktopModel> model;
        std::shared_ptr<SimulatedCaptureHooks> hooks;
    };

    static constexpr std::chrono::milliseconds audioBlock{10};
    static constexpr double toneHz = 440;
    static constexpr float toneAmplitude = 0.1f;

    static std::shared_ptr<SimulatedCaptureStream> create(Parts parts, ContentFilter filter,
                                                          StreamConfiguration configuration,
                                                          std::weak_ptr<CaptureStreamDelegate> delegate);
    SimulatedCaptureStream(Passkey, Parts parts, ContentFilter filter, StreamConfiguration configuration,
                           std::weak_ptr<CaptureStreamDelegate> delegate);
    ~SimulatedCaptureStream() override;

    std::expected<void, CaptureStreamError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                            StreamOutputType type,
                                                            std::shared_ptr<SerialQueue> queue) override;
    std::expected<void, CaptureStreamError> removeStreamOutput(StreamOutputType type) override;
    void startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void updateContentFilter(ContentFilter filter, std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                             Completion completion) override;

    // ---- for tests ---------------------------------------------------------------------------
    // The stream stops on its own: the delegate hears `error`. Nothing
    // happens unless the stream is starting or running.
    void stopWithError(CaptureStreamError error);

    bool isCapturing() const;
    ContentFilter filter() const;
    StreamConfiguration configuration() const;
    int filterUpdateCount() const;
    int configurationUpdateCount() const;
    bool hasOutput(StreamOutputType type) const;
    std::chrono::nanoseconds frameInterval() const;

  private:
    void finishStart(std::shared_ptr<SerialQueue> queue, Completion completion,
                     std::optional<CaptureStreamError> failure);
    std::chrono::nanoseconds frameIntervalLocked() const;
    void startTimersLocked();
    void cancelTimersLocked();
    void renderFrame();
    void deliverAudio();

    Runtime& runtime_;
    std::shared_ptr<const DesktopModel> model_;
    std::shared_ptr<SimulatedCaptureHooks> hooks_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<SerialQueue> queue_;

    mutable std::mutex mutex_;
    ContentFilter filter_;
    StreamConfiguration configuration_;
    CaptureStreamOutputs outputs_;
    CaptureStreamLifecycle lifecycle_;
    int filterUpdates_ = 0;
    int configurationUpdates_ = 0;
    std::shared_ptr<TimerSource> frameTimer_;
    std::shared_ptr<TimerSource> audioTimer_;
    // The frame size in force, which follows the configuration after the resize lag.
    int64_t frameWidth_ = 0;
    int64_t frameHeight_ = 0;
    uint64_t resizeDueNs_ = 0;

    // Touched only on queue_.
    SimulatedCaptureScene sceneBuilder_;
    RenderScene scene_;
    FrameRenderer renderer_;
    std::unique_ptr<PixelBufferPool> pool_;
    double tonePhase_ = 0;
};

}  // namespace orvane
