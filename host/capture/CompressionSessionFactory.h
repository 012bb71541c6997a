#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/control/StreamModel.h"
#include "host/capture/VideoEncoderError.h"
#include "platform/media/CompressionSession.h"
#include "platform/media/VideoCompression.h"

namespace orvane {

struct CompressionSessionRequest {
    int64_t width = 0;  // pixels
    int64_t height = 0;
    int64_t framesPerSecond = 60;
    VideoCodecType codec = VideoCodecType::h264High;
    int64_t targetBitrateKbps = 0;
    int64_t maxBitrateKbps = 0;
    double peakBurstMultiplier = 1.35;
};

// Makes the video encoder's compression sessions, all with one set of
// low-latency properties, and learns once which codecs the hardware encodes.
//
// A session is created with hardware required, then with hardware merely
// enabled; it runs in real time without frame reordering, open GOPs or frame
// delay, keyframes only every fps × 60 frames (60 s) unless forced, with the
// codec's profile and colour tags (P3-D65 or BT.709 primaries, sRGB transfer,
// BT.709 matrix), the average rate and the data-rate cap of dataRateLimits().
// Only a refused Main 4:2:2 10 profile, a failed creation and a failed
// prepare fail the session; every other property is best effort.
//
// The factory keeps no state besides the probe's cached answer. Every member
// may be called from any thread.
class CompressionSessionFactory {
  public:
    static constexpr int64_t probeWidth = 1280;
    static constexpr int64_t probeHeight = 720;

    explicit CompressionSessionFactory(std::shared_ptr<VideoCompression> compression);

    // A prepared session, or the reason there is none. A width or height that
    // does not fit in 32 bits fails with sessionCreationFailed(-12902) before
    // the platform is asked.
    std::expected<std::shared_ptr<CompressionSession>, VideoEncoderError> makeCompressionSession(
        const CompressionSessionRequest& request) const;

    // The hard cap for a target and maximum (kbit/s) and a burst multiplier b:
    // peak = target × 1000 × b bit/s (truncated), cap = max(target, maximum)
    // × 1000; window 0.12 s when b ≤ 1.2, else 0.16 s; bytes = min(cap, peak)
    // × 0.125 × window (truncated), kept within 24,000…75,000 for the short
    // window and raised to at least 45,000 for the long one. 35000/80000/1.35
    // gives 945,000 bytes per 0.16 s; 6000/15000/1.15 gives 103,499, clamped
    // to 75,000 per 0.12 s.
    static DataRateLimits dataRateLimits(int64_t targetKbps, int64_t maxKbps, double burstMultiplier);

    // The codecs the hardware encodes, in VideoCodecType order, probed once
    // on first use and cached; never empty (h264High when none passes).
    std::vector<VideoCodecType> supportedHardwareCodecs() const;
    // Whether a 1280 × 720 session of the codec can be created with hardware
    // required, take the codec's profile and be prepared.
    bool probeHardwareCodec(VideoCodecType codec) const;

    VideoCompression& compression() const { return *compression_; }

  private:
    void setProperties(CompressionSession& session, const CompressionSessionRequest& request) const;

    std::shared_ptr<VideoCompression> compression_;
    mutable std::once_flag probeOnce_;
    mutable std::vector<VideoCodecType> hardwareCodecs_;
};

}  // namespace orvane
