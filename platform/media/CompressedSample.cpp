#include "platform/media/CompressedSample.h"

namespace orvane {

VideoFormatDescription::VideoFormatDescription(VideoCodecKind codec, int width, int height,
                                               std::vector<Bytes> parameterSets, int nalUnitHeaderLength)
    : codec_(codec),
      width_(width),
      height_(height),
      parameterSets_(std::move(parameterSets)),
      nalUnitHeaderLength_(nalUnitHeaderLength) {}

std::expected<VideoFormatDescription::ParameterSet, OSStatus> VideoFormatDescription::h264ParameterSetAtIndex(
    size_t index) const {
    return parameterSetAtIndex(VideoCodecKind::h264, index);
}

std::expected<VideoFormatDescription::ParameterSet, OSStatus> VideoFormatDescription::hevcParameterSetAtIndex(
    size_t index) const {
    return parameterSetAtIndex(VideoCodecKind::hevc, index);
}

std::expected<VideoFormatDescription::ParameterSet, OSStatus> VideoFormatDescription::parameterSetAtIndex(
    VideoCodecKind codec, size_t index) const {
    if (codec != codec_ || index >= parameterSets_.size()) {
        return std::unexpected(MediaStatus::formatDescriptionInvalidParameter);
    }
    return ParameterSet{.bytes = parameterSets_[index],
                        .parameterSetCount = parameterSets_.size(),
                        .nalUnitHeaderLength = nalUnitHeaderLength_};
}

}  // namespace orvane
