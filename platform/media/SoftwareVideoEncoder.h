#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "core/common/Bytes.h"
#include "platform/media/CompressionProperties.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PlanarPicture.h"

namespace orvane {

// The rate a session asks for: an average and a hard cap on the data in a
// window (see DataRateLimits). Either may be absent.
struct EncoderRateSettings {
    std::optional<int64_t> averageBitRate{};  // bits per second
    std::optional<DataRateLimits> dataRateLimits{};
    friend bool operator==(const EncoderRateSettings&, const EncoderRateSettings&) = default;
};

// The same in a software encoder's terms: average and VBV maximum rate in
// kbit/s and the VBV buffer in kbit (0: not set). The cap of `bytes` per
// `window` seconds becomes a maximum rate of bytes × 8 / window and a buffer
// of bytes × 8, so that no window of that length holds more than twice the
// bytes: 75,000 bytes per 0.12 s is 5,000 kbit/s through a 600-kbit buffer.
// An average above the cap is lowered to it, as the cap is the harder rule.
struct EncoderRate {
    int64_t averageKbps = 0;
    int64_t maxKbps = 0;
    int64_t bufferKbits = 0;
    friend bool operator==(const EncoderRate&, const EncoderRate&) = default;
};
EncoderRate encoderRate(const EncoderRateSettings& settings);

// How a software encoder spreads a frame's work. `realTime` splits every
// frame across a thread per core (x264's slices, x265's wavefront rows),
// still one frame in, one out; `preset` keeps the presets' own threading
// (what the encoders ran before, kept so that a bench can show the two side
// by side).
enum class EncoderTuning { realTime, preset };

// How a software encoder is opened: the session's properties, resolved.
struct SoftwareEncoderSettings {
    int width = 0;  // even
    int height = 0;
    ProfileLevel profile = ProfileLevel::h264HighAutoLevel;
    int framesPerSecond = 60;
    int keyFrameInterval = 3600;  // frames between automatic keyframes
    H264EntropyMode entropyMode = H264EntropyMode::cabac;
    ColorPrimaries primaries = ColorPrimaries::bt709;
    TransferFunction transfer = TransferFunction::bt709;
    YCbCrMatrix matrix = YCbCrMatrix::bt709;
    EncoderRateSettings rate{};
    EncoderTuning tuning = EncoderTuning::realTime;
};

// One encoded access unit in Annex-B form.
struct EncodedPicture {
    ByteView annexB{};  // owned by the encoder, valid until its next call
    bool isKeyframe = false;
};

// A software encoder in the low-latency shape the compression sessions need:
// one frame in, its access unit out at once (no reordering, no look-ahead),
// keyframes only when forced (and at the interval), closed GOPs, parameter
// sets in front of every keyframe, colour tags from the settings. One thread
// at a time.
class SoftwareVideoEncoder {
  public:
    virtual ~SoftwareVideoEncoder() = default;

    // Applies from the next frame on, without a keyframe.
    virtual OSStatus updateRate(const EncoderRateSettings& rate) = 0;

    // Encodes the top-left settings-sized area of `frame` (NV12, P010 or
    // P210, at least that large). Gives nothing in `out` when the encoder
    // held the frame back or dropped it.
    virtual OSStatus encode(const std::shared_ptr<PixelBuffer>& frame, bool forceKeyframe,
                            std::optional<EncodedPicture>& out) = 0;

    // The same for a picture already in the encoder's own planar layout (the
    // settings' size, depth and chroma), without a conversion. Encoders that
    // take NV12 as it is refuse it with pixelTransferNotSupported.
    virtual OSStatus encodePlanar(const PlanarPicture& picture, bool forceKeyframe,
                                  std::optional<EncodedPicture>& out) = 0;
};

// H.264 High through libavcodec's libx264.
std::expected<std::unique_ptr<SoftwareVideoEncoder>, OSStatus> openX264Encoder(const SoftwareEncoderSettings& settings);
// HEVC Main, Main 10 and Main 4:2:2 10 through libx265.
std::expected<std::unique_ptr<SoftwareVideoEncoder>, OSStatus> openX265Encoder(const SoftwareEncoderSettings& settings);

// The ITU-T H.273 code points of the colour tags (1: BT.709, 12: SMPTE EG 432
// (P3-D65), 13: IEC 61966-2-1 (sRGB), 6: BT.601).
int colourPrimariesCode(ColorPrimaries primaries);
int transferCharacteristicsCode(TransferFunction transfer);
int matrixCoefficientsCode(YCbCrMatrix matrix);

}  // namespace orvane
