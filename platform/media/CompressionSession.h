#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/CompressedSample.h"
#include "platform/media/CompressionHooks.h"
#include "platform/media/CompressionProperties.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SoftwareVideoEncoder.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// One video compression session: made by VideoCompression::createSession for
// a size and a codec, configured through properties, prepared, then fed
// frames, each of which comes back through its own output handler.
//
// Properties are set before preparing; afterwards only the rate
// (averageBitRate, dataRateLimits) changes, in place, from the next frame on
// and without a keyframe. A hardware session (see VideoCompression) refuses a
// profile that the hardware set does not list.
//
// Frames are encoded by a software encoder (libx264 for H.264, libx265 for
// HEVC) on the session's own queue, in submission order, one access unit per
// frame: no reordering, no look-ahead, a keyframe only on the first frame, when
// forced, or at the key-frame interval; parameter sets go into the sample's
// format description, NAL units into its data behind 4-byte big-endian
// lengths. Any bi-planar video frame (NV12, P010, P210) at least the session's
// size is accepted; its top-left area is encoded, converted to the profile's
// depth and chroma layout when needed.
//
// Threads: every member may be called from any thread. The output handler
// runs on the session's queue, never inside encodeFrame. After invalidate()
// frames not yet encoded are dropped without an output.
class CompressionSession : public std::enable_shared_from_this<CompressionSession> {
    struct Passkey {};

  public:
    // status 0 with a sample: one access unit; status 0 with the frameDropped
    // flag and no sample: the encoder skipped the frame; any other status: the
    // frame failed.
    using OutputHandler =
        std::function<void(OSStatus status, uint32_t infoFlags, std::shared_ptr<const CompressedSampleBuffer> sample)>;

    struct Parts {
        std::shared_ptr<SerialQueue> queue;
        std::shared_ptr<CompressionHooks> hooks;
        int width = 0;
        int height = 0;
        VideoCodecKind codec = VideoCodecKind::h264;
        bool usesHardware = false;
        std::vector<ProfileLevel> hardwareProfiles{};
    };

    static std::shared_ptr<CompressionSession> create(Parts parts);
    CompressionSession(Passkey, Parts parts);

    OSStatus setProperty(CompressionPropertyKey key, const CompressionPropertyValue& value);
    // Opens the encoder with the properties set so far. A second call does nothing.
    OSStatus prepareToEncodeFrames();
    // Queues `image`; a non-zero status means it was refused and the handler
    // will not run for it.
    OSStatus encodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime, MediaTime duration,
                         EncodeFrameOptions options, OutputHandler handler);
    void invalidate();

    int width() const { return parts_.width; }
    int height() const { return parts_.height; }
    VideoCodecKind codec() const { return parts_.codec; }
    bool usesHardware() const { return parts_.usesHardware; }
    bool isInvalidated() const;
    // The value last set for `key`; none when never set.
    std::optional<CompressionPropertyValue> property(CompressionPropertyKey key) const;
    // Every key set successfully, in order.
    std::vector<CompressionPropertyKey> propertiesSet() const;

  private:
    OSStatus checkPropertyLocked(CompressionPropertyKey key, const CompressionPropertyValue& value) const;
    SoftwareEncoderSettings settingsLocked() const;
    EncoderRateSettings rateLocked() const;
    OSStatus openEncoder();
    void encodeOnQueue(const std::shared_ptr<PixelBuffer>& image, MediaTime presentationTime, MediaTime duration,
                       EncodeFrameOptions options, const OutputHandler& handler);
    std::shared_ptr<const CompressedSampleBuffer> makeSample(const EncodedPicture& picture, MediaTime presentationTime,
                                                             MediaTime duration);
    void deliver(const OutputHandler& handler, OSStatus status, uint32_t flags,
                 std::shared_ptr<const CompressedSampleBuffer> sample);

    const Parts parts_;

    mutable std::mutex mutex_;
    std::map<CompressionPropertyKey, CompressionPropertyValue> properties_;
    std::vector<CompressionPropertyKey> propertiesSet_;
    bool prepared_ = false;
    bool invalidated_ = false;
    bool rateChanged_ = false;

    // Touched only on the queue.
    std::unique_ptr<SoftwareVideoEncoder> encoder_;
    std::shared_ptr<const VideoFormatDescription> description_;
};

}  // namespace orvane
