#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/common/Bytes.h"
#include "platform/media/CompressionProperties.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/MediaTime.h"

namespace orvane {

// What a coded video stream needs besides its samples: the codec, the picture
// size, the parameter sets (HEVC: VPS, SPS, PPS; H.264: SPS, PPS, in the order
// the encoder wrote them) and the size of the big-endian length field in
// front of every NAL unit of the samples (1, 2 or 4 bytes).
class VideoFormatDescription {
  public:
    struct ParameterSet {
        ByteView bytes;                // valid while the description lives
        size_t parameterSetCount = 0;  // of the whole description
        int nalUnitHeaderLength = 0;
    };

    VideoFormatDescription(VideoCodecKind codec, int width, int height, std::vector<Bytes> parameterSets,
                           int nalUnitHeaderLength = 4);

    VideoCodecKind codec() const { return codec_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<Bytes>& parameterSets() const { return parameterSets_; }
    int nalUnitHeaderLength() const { return nalUnitHeaderLength_; }

    // The parameter set at `index` with the count and the length-field size.
    // Each query answers for its own codec only: asking an HEVC description
    // for an H.264 parameter set (or the reverse), or for an index beyond the
    // count, fails with formatDescriptionInvalidParameter.
    std::expected<ParameterSet, OSStatus> h264ParameterSetAtIndex(size_t index) const;
    std::expected<ParameterSet, OSStatus> hevcParameterSetAtIndex(size_t index) const;

  private:
    std::expected<ParameterSet, OSStatus> parameterSetAtIndex(VideoCodecKind codec, size_t index) const;

    VideoCodecKind codec_;
    int width_;
    int height_;
    std::vector<Bytes> parameterSets_;
    int nalUnitHeaderLength_;
};

// A value of a sample attachment: normally a boolean, but readers must not
// rely on that.
using SampleAttachmentValue = std::variant<bool, int64_t>;

// One sample's attachment dictionary, reduced to the key encoders set.
struct SampleAttachments {
    // Present and true: other samples must be decoded before this one (it is
    // not a sync sample). Absent: a sync sample.
    std::optional<SampleAttachmentValue> notSync{};
    friend bool operator==(const SampleAttachments&, const SampleAttachments&) = default;
};

// One coded access unit as a compression session hands it out: NAL units,
// each behind a length field of the description's size, with the parameter
// sets kept apart in the format description.
struct CompressedSampleBuffer {
    std::optional<std::vector<SampleAttachments>> attachments{};  // none: no attachments array
    std::shared_ptr<const VideoFormatDescription> formatDescription{};
    std::shared_ptr<const Bytes> dataBuffer{};  // none: no data buffer
    bool dataReady = true;
    MediaTime presentationTime{};
    MediaTime duration{};
};

}  // namespace orvane
