#pragma once

#include <cstdint>
#include <span>

#include "core/control/StreamModel.h"
#include "platform/media/CompressionProperties.h"
#include "platform/media/PixelBuffer.h"

namespace orvane {

// What each VideoCodecType asks of a compression session, and the codecs to
// try in order when a session of it cannot be had:
//
//   codec           bitstream  profile            primaries  colorSpace  fall-back
//   hevcMain42210   HEVC       Main 4:2:2 10      P3-D65     1           42210, Main10, Main, h264High
//   hevcMain10      HEVC       Main 10            P3-D65     1           Main10, Main, h264High
//   hevcMain        HEVC       Main               BT.709     0           Main, h264High
//   h264High        H.264      High               BT.709     0           h264High
struct VideoCodecTraits {
    VideoCodecKind kind = VideoCodecKind::h264;
    ProfileLevel profile = ProfileLevel::h264HighAutoLevel;
    ColorPrimaries primaries = ColorPrimaries::bt709;
    uint8_t colorSpaceCode = 0;
    std::span<const VideoCodecType> fallbacks{};  // starts with the codec itself
};

const VideoCodecTraits& codecTraits(VideoCodecType codec);

}  // namespace orvane
