#include "host/capture/VideoCodecTable.h"

#include <array>

namespace orvane {

namespace {

using enum VideoCodecType;

constexpr std::array<VideoCodecType, 4> fallbacks42210 = {hevcMain42210, hevcMain10, hevcMain, h264High};
constexpr std::array<VideoCodecType, 3> fallbacksMain10 = {hevcMain10, hevcMain, h264High};
constexpr std::array<VideoCodecType, 2> fallbacksMain = {hevcMain, h264High};
constexpr std::array<VideoCodecType, 1> fallbacksH264 = {h264High};

const VideoCodecTraits traits42210{VideoCodecKind::hevc, ProfileLevel::hevcMain42210AutoLevel,
                                   ColorPrimaries::displayP3, 1, fallbacks42210};
const VideoCodecTraits traitsMain10{VideoCodecKind::hevc, ProfileLevel::hevcMain10AutoLevel, ColorPrimaries::displayP3,
                                    1, fallbacksMain10};
const VideoCodecTraits traitsMain{VideoCodecKind::hevc, ProfileLevel::hevcMainAutoLevel, ColorPrimaries::bt709, 0,
                                  fallbacksMain};
const VideoCodecTraits traitsH264{VideoCodecKind::h264, ProfileLevel::h264HighAutoLevel, ColorPrimaries::bt709, 0,
                                  fallbacksH264};

}  // namespace

const VideoCodecTraits& codecTraits(VideoCodecType codec) {
    switch (codec) {
        case hevcMain42210: return traits42210;
        case hevcMain10: return traitsMain10;
        case hevcMain: return traitsMain;
        case h264High: return traitsH264;
    }
    return traitsH264;
}

}  // namespace orvane
