#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/control/StreamModel.h"
#include "host/capture/CompressionSessionFactory.h"
#include "host/capture/EncodedVideoFrame.h"
#include "host/capture/NightShiftColorFilterInterface.h"
#include "host/capture/VideoEncoderError.h"
#include "platform/media/CompressionSession.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

struct VideoEncoderSettings {
    int64_t width = 0;  // pixels
    int64_t height = 0;
    int64_t framesPerSecond = 60;
    VideoCodecType codec = VideoCodecType::hevcMain10;
    int64_t targetBitrateKbps = 35'000;
    int64_t maxBitrateKbps = 80'000;
    double peakBurstMultiplier = 1.35;
};

// Turns one session's captured frames into a low-latency H.264 or HEVC
// stream of Annex-B access units, through one compression session at a time.
//
// What it decides:
//  - admission: at most 3 frames are queued or inside the session; beyond
//    that the newest frame waits in a single tail slot (an older one there is
//    dropped), so a slow encoder skips frames instead of building latency;
//  - keyframes only on demand: the next frame flagged (forceKeyframe), or the
//    last frame re-encoded at once as an IDR (reencodeLastFrameAsKeyframe,
//    at most one per 120 ms), the automatic interval being 60 s;
//  - the codec fall-back walk down to H.264 High (CompressionSessionFactory);
//  - bitrate changes applied to the running session, small ones ignored;
//  - a new session (a new generation) for a new size, rate or codec, whose
//    first frame is an IDR; outputs of older generations are ignored.
// It leaves the send paths, the keyframe throttle and the capture to its owner.
//
// Threads: encode() is called on the capture's frame queue; configure() and
// invalidate() run synchronously on the encoder's queue
// "com.vardel.orvane.video.encoder" (inline when already there); sessions
// are made, frames submitted and rates applied there too. Outputs, and
// onEncodedFrame, arrive on the compression session's queue, which may call
// encode() again to drain the tail slot. One mutex guards the bookkeeping;
// it is never held across a session call, the night-shift pass or a callback.
class VideoEncoder : public std::enable_shared_from_this<VideoEncoder> {
    struct Passkey {};

  public:
    static constexpr int64_t maxFramesInFlight = 3;
    static constexpr int64_t minFrameSide = 64;
    static constexpr double reencodeSpacingSeconds = 0.12;
    static constexpr double reencodeIdleSeconds = 0.06;

    struct Parts {
        Runtime& runtime;
        std::shared_ptr<CompressionSessionFactory> sessionFactory;
    };

    // Each emitted access unit, on the compression session's queue, handed
    // over whole: a receiver that keeps it moves it and nothing is copied.
    // The receiver may call back into the encoder.
    using EncodedFrameHandler = std::function<void(EncodedVideoFrame frame)>;

    static std::shared_ptr<VideoEncoder> create(Parts parts);
    VideoEncoder(Passkey, Parts parts);
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Clamps the settings (size even and at least 320 × 240, 30…120 fps,
    // target 1,000…500,000 kbit/s, maximum capped at 500,000 and at least the
    // target, burst 1.05…2.0), then keeps, updates in place or re-creates the
    // session. Fails with the error of the last codec tried when no codec of
    // the fall-back list gives a session.
    std::expected<void, VideoEncoderError> configure(const VideoEncoderSettings& settings);

    // Whether a frame offered now would go into the session: a slot is free.
    // A frame parked in the tail slot is most often superseded by the next
    // one offered once a slot frees, so making it is wasted work; a frame
    // made at the next refresh after a slot frees is fresher anyway. True
    // while frames are not accepted, so that nothing upstream stalls on it.
    // Any thread.
    bool wantsFrame() const;

    // Admits a frame (see the class comment); frames smaller than 64 on a side
    // are ignored. `presentationTime` is used when valid and numeric.
    void encode(std::shared_ptr<PixelBuffer> pixelBuffer, uint32_t presentationTimeUs,
                std::optional<MediaTime> presentationTime = std::nullopt);
    void forceKeyframe();
    void reencodeLastFrameAsKeyframe();
    void updateBitrate(int64_t kbps);
    // Stops accepting frames and ends the session until the next configure().
    void invalidate();

    void setOnEncodedFrame(EncodedFrameHandler handler);
    void setNightShiftFilter(std::shared_ptr<NightShiftColorFilterInterface> filter);
    std::shared_ptr<NightShiftColorFilterInterface> nightShiftFilter() const;

    VideoCodecType activeCodec() const;
    double currentEncodeMs() const;
    int64_t droppedFrames() const;
    int64_t currentBitrateKbps() const;

    struct DebugState {
        bool hasSession = false;
        bool acceptingFrames = false;
        int64_t configuredWidth = 0;
        int64_t configuredHeight = 0;
        int64_t configuredFPS = 0;
        VideoCodecType configuredCodec = VideoCodecType::hevcMain10;
        int64_t configuredMaxBitrateKbps = 0;
        double configuredPeakBurstMultiplier = 0;
        uint8_t colorSpaceCode = 0;
        uint64_t sessionGeneration = 0;
        int64_t queuedFrames = 0;
        int64_t inFlightFrames = 0;
        bool hasPendingTailFrame = false;
        bool pendingForceKeyframe = false;
        bool pendingRecoveryIDRReencode = false;
        uint32_t frameCounter = 0;
    };
    DebugState debugState() const;

  private:
    struct PendingTailFrame {
        std::shared_ptr<PixelBuffer> pixelBuffer;
        uint32_t presentationTimeUs = 0;
        std::optional<MediaTime> presentationTime;
    };
    struct Submission;

    std::expected<void, VideoEncoderError> configureOnQueue(const VideoEncoderSettings& clamped);
    std::expected<void, VideoEncoderError> recreateSession(const VideoEncoderSettings& settings);
    bool applyRate(int64_t targetKbps, int64_t maxKbps, double burst);
    void encodeJob(const std::shared_ptr<PixelBuffer>& pixelBuffer, uint32_t presentationTimeUs,
                   std::optional<MediaTime> presentationTime);
    void submit(const Submission& submission, const std::shared_ptr<PixelBuffer>& pixelBuffer);
    void handleOutput(const Submission& submission, OSStatus status, uint32_t flags,
                      const std::shared_ptr<const CompressedSampleBuffer>& sample);
    void emit(const Submission& submission, const CompressedSampleBuffer& sample, double encodeMs);
    void drainPendingWork();
    double now() const;

    Runtime& runtime_;
    std::shared_ptr<CompressionSessionFactory> sessionFactory_;
    std::shared_ptr<SerialQueue> encodeQueue_;

    // Created, replaced and used only on encodeQueue_; elsewhere hasSession_ tells.
    std::shared_ptr<CompressionSession> session_;

    mutable std::mutex stateLock_;
    bool hasSession_ = false;
    int64_t configuredWidth_ = 0;
    int64_t configuredHeight_ = 0;
    int64_t configuredFPS_ = 60;
    VideoCodecType configuredCodec_ = VideoCodecType::hevcMain10;
    int64_t configuredBitrateKbps_ = 35'000;
    int64_t configuredMaxBitrateKbps_ = 80'000;
    double configuredPeakBurstMultiplier_ = 1.35;
    uint8_t colorSpaceCode_ = 1;
    uint32_t frameCounter_ = 0;
    bool pendingForceKeyframe_ = true;
    std::shared_ptr<PixelBuffer> lastInputPixelBuffer_;
    double lastEncodeSubmitTime_ = 0;
    double lastForcedReencodeTime_ = 0;
    std::optional<PendingTailFrame> pendingTailFrame_;
    bool pendingRecoveryIDRReencode_ = false;
    double lastEncodeMs_ = 0;
    int64_t droppedFrameCount_ = 0;
    int64_t inFlightFrames_ = 0;
    int64_t queuedFrames_ = 0;
    bool acceptingFrames_ = true;
    uint64_t sessionGeneration_ = 0;
    EncodedFrameHandler onEncodedFrame_;
    std::shared_ptr<NightShiftColorFilterInterface> nightShiftFilter_;
};

}  // namespace orvane
