#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/control/StreamConfig.h"
#include "host/capture/CaptureTargetBounds.h"
#include "host/capture/CaptureTargetResolver.h"
#include "host/capture/ScreenCaptureError.h"
#include "platform/desktop/WindowServer.h"
#include "platform/media/CaptureStream.h"
#include "platform/media/ScreenCapture.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

class VideoEncoder;

// Runs one session's screen capture: at most one stream of the screen-capture
// service at a time, of a display or a window as CaptureTargetResolver finds
// it, delivering video frames with a 32-bit microsecond timestamp and audio
// samples through callbacks.
//
// It decides whether a new configuration can be applied to the running stream
// in place (same audio on/off, same seat/non-seat, same display/window kind)
// or needs a new stream, holds back old-orientation frames for up to 1.2 s
// after an in-place rotation, measures the delivered frame rate, and keeps
// overlapping calls consistent: every start and stop bumps a generation, and
// a start that finds its generation gone (at three checkpoints) ends with
// CaptureCancelled and stops any stream it made itself. The session decides
// what to retry; the engine classifies nothing.
//
// Threads: start, updateConfiguration and stop may be called from any thread.
// Their steps, their onBeforeStart hook, onBoundsChanged and their completion
// run on the engine's queue "com.vardel.orvane.capture.control"; every wait is
// a completion or an asyncAfter there, never a blocked thread. Video frames
// arrive on "com.vardel.orvane.capture.video", audio on
// "com.vardel.orvane.capture.audio". One mutex guards the state and the
// callback slots; it is held for a few field accesses only, never across a
// platform call or a callback, so callbacks may call back into the engine.
//
// The engine does not stop its stream when destroyed: owners call stop().
class ScreenCaptureEngine final : public CaptureStreamOutput,
                                  public CaptureStreamDelegate,
                                  public std::enable_shared_from_this<ScreenCaptureEngine> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<ScreenCapture> screenCapture;
        std::shared_ptr<const WindowServer> windowServer;
    };

    // Called with the resolved bounds before a stream is made or updated, so
    // the caller can configure its encoder for the new size; an error ends
    // the start or update.
    using BeforeStartHook = std::function<std::expected<void, CaptureHookError>(const CaptureTargetBounds&)>;

    struct StartRequest {
        StreamConfig config{};
        bool hideSystemCursor = true;      // the cursor travels separately
        std::optional<Rect> sourceRect{};  // points, relative to the captured display
        BeforeStartHook onBeforeStart{};
    };

    using Result = std::expected<CaptureTargetBounds, CaptureEngineError>;
    using Completion = std::function<void(Result)>;

    // Each accepted video frame, on the video queue; the pixel buffer is the
    // stream's own (pooled), never copied.
    using VideoFrameHandler = std::function<void(const SampleBuffer& sample, const std::shared_ptr<PixelBuffer>& pixels,
                                                 uint32_t timestampUs)>;
    // Each valid audio sample of the current or starting stream, on the audio queue.
    using AudioSampleHandler = std::function<void(const SampleBuffer& sample)>;
    // After every successful start or update, just before its completion.
    using BoundsHandler = std::function<void(const CaptureTargetBounds& bounds)>;
    // Whether the next video frame would be taken, asked on the stream's
    // queue before it is made: false spares its capture work.
    using FrameDemandHandler = std::function<bool()>;
    // Sees each frame fed to the encoder just before the encoder gets it, on
    // the video queue; it must return at once.
    using FrameObserver = std::function<void(const PixelBuffer& pixels)>;
    // When the current or starting stream stops on its own, on the stream's queue.
    using StreamErrorHandler = std::function<void(const CaptureStreamError& error)>;

    static constexpr std::chrono::milliseconds orientationGate{1200};
    static constexpr std::chrono::seconds fpsWindow{1};

    static std::shared_ptr<ScreenCaptureEngine> create(Parts parts);
    ScreenCaptureEngine(Passkey, Parts parts);

    ScreenCaptureEngine(const ScreenCaptureEngine&) = delete;
    ScreenCaptureEngine& operator=(const ScreenCaptureEngine&) = delete;

    // Stops a running stream first, then resolves the target, runs the hook,
    // makes and starts a stream. Completes with the bounds in force.
    void start(StartRequest request, Completion completion);
    // Changes the running stream in place when it can (a new filter only when
    // the target changed; no content query at all when the display stays the
    // same and the window server knows its size), otherwise behaves as start.
    void updateConfiguration(StartRequest request, Completion completion);
    // Stops and forgets the stream; completes on the engine's queue.
    void stop(std::function<void()> completion);

    double captureFPS() const;
    std::optional<CaptureTargetBounds> activeTargetBounds() const;

    void setOnVideoFrame(VideoFrameHandler handler);
    void setOnAudioSample(AudioSampleHandler handler);
    void setOnBoundsChanged(BoundsHandler handler);
    void setOnStreamError(StreamErrorHandler handler);
    // Without a handler every frame is wanted.
    void setFrameDemand(FrameDemandHandler handler);
    // Wires the frames straight into `encoder` (held weakly): it becomes the
    // video frame handler and the frame demand, so a frame passes from this
    // engine to the encoder with nothing in between but `observe`.
    // setOnVideoFrame(nullptr) and setFrameDemand(nullptr) undo it.
    void feedEncoder(const std::shared_ptr<VideoEncoder>& encoder, FrameObserver observe = {});

    // The stream's entry points.
    void didOutputSampleBuffer(CaptureStream& stream, const SampleBuffer& sample, StreamOutputType type) override;
    void didStopWithError(CaptureStream& stream, const CaptureStreamError& error) override;
    bool wantsFrame() const override;

    // The 32-bit microsecond timestamp of a frame: from its presentation time
    // when that is numeric (exact integer arithmetic, negative gives 0), else
    // from the media clock; the low 32 bits, wrapping every 71.6 minutes.
    static uint32_t timestampMicros(const MediaTime& presentationTime, double nowSeconds);

    struct DebugState {
        bool hasStream = false;
        bool hasStartingStream = false;
        uint64_t startGeneration = 0;
        bool isRunning = false;
        bool audioOutputAttached = false;
        bool orientationGateArmed = false;
        int64_t framesInRateWindow = 0;
        std::optional<StreamConfig> currentConfig{};
    };
    DebugState debugState() const;

  private:
    struct StartJob;
    struct UpdateJob;
    struct OrientationGate {
        bool expectedLandscape = false;
        MonotonicTime deadline{};
    };
    struct Previous {
        std::shared_ptr<CaptureStream> stream;
        bool audioOutputAttached = false;
    };

    Previous invalidateLocked();
    void stopStream(std::shared_ptr<CaptureStream> stream, bool audioOutputAttached, std::function<void()> then);
    void finish(const Completion& completion, Result result);
    void succeed(const Completion& completion, const CaptureTargetBounds& bounds);

    // start
    void resolveForStart(const std::shared_ptr<StartJob>& job);
    void makeStream(const std::shared_ptr<StartJob>& job, ResolvedCaptureTarget target);
    std::expected<void, CaptureStreamError> attachOutputs(CaptureStream& stream, bool withAudio);
    void onStarted(const std::shared_ptr<StartJob>& job, std::expected<void, CaptureStreamError> started);

    // update
    static bool canUpdateInPlace(const StreamConfig& current, const StreamConfig& next);
    void resolveForUpdate(const std::shared_ptr<UpdateJob>& job, const StreamConfig& current);
    void applyUpdate(const std::shared_ptr<UpdateJob>& job);
    void commitUpdate(const std::shared_ptr<UpdateJob>& job);

    // frames
    void handleVideoSample(CaptureStream& stream, const SampleBuffer& sample);
    bool isOwnStreamLocked(const CaptureStream& stream) const;
    bool passesOrientationGateLocked(const PixelBuffer& pixels, MonotonicTime now);
    void countFrameLocked(MonotonicTime now);
    void resetStreamStateLocked();

    Runtime& runtime_;
    std::shared_ptr<ScreenCapture> screenCapture_;
    std::shared_ptr<SerialQueue> controlQueue_;
    std::shared_ptr<SerialQueue> videoQueue_;
    std::shared_ptr<SerialQueue> audioQueue_;
    std::shared_ptr<CaptureTargetResolver> resolver_;

    mutable std::mutex stateLock_;
    std::shared_ptr<CaptureStream> stream_;
    std::shared_ptr<CaptureStream> startingStream_;
    bool audioOutputAttached_ = false;
    uint64_t startGeneration_ = 0;
    std::optional<StreamConfig> currentConfig_;
    std::optional<CaptureTargetBounds> currentBounds_;
    std::optional<Rect> currentSourceRect_;
    bool hideSystemCursor_ = true;
    bool isRunning_ = false;
    std::optional<OrientationGate> transitionOrientationGate_;
    MonotonicTime fpsWindowStart_{};  // the origin: no window open
    int64_t fpsWindowCount_ = 0;
    double lastReportedFPS_ = 0;
    // Held by shared pointer so that a frame copies a reference, not the function.
    std::shared_ptr<const VideoFrameHandler> onVideoFrame_;
    std::shared_ptr<const AudioSampleHandler> onAudioSample_;
    BoundsHandler onBoundsChanged_;
    StreamErrorHandler onStreamError_;
    std::shared_ptr<const FrameDemandHandler> frameDemand_;
};

}  // namespace orvane
