#include "platform/media/CompressionProperties.h"

namespace orvane {

std::string_view fourCharCode(VideoCodecKind kind) { return kind == VideoCodecKind::h264 ? "avc1" : "hvc1"; }

VideoCodecKind codecKind(ProfileLevel profile) {
    return profile == ProfileLevel::h264HighAutoLevel ? VideoCodecKind::h264 : VideoCodecKind::hevc;
}

std::string_view toString(ProfileLevel profile) {
    switch (profile) {
        case ProfileLevel::h264HighAutoLevel: return "H264_High_AutoLevel";
        case ProfileLevel::hevcMainAutoLevel: return "HEVC_Main_AutoLevel";
        case ProfileLevel::hevcMain10AutoLevel: return "HEVC_Main10_AutoLevel";
        case ProfileLevel::hevcMain42210AutoLevel: return "HEVC_Main42210_AutoLevel";
    }
    return "?";
}

std::string_view toString(CompressionPropertyKey key) {
    using Key = CompressionPropertyKey;
    switch (key) {
        case Key::realTime: return "RealTime";
        case Key::allowFrameReordering: return "AllowFrameReordering";
        case Key::allowOpenGOP: return "AllowOpenGOP";
        case Key::prioritizeEncodingSpeedOverQuality: return "PrioritizeEncodingSpeedOverQuality";
        case Key::maxFrameDelayCount: return "MaxFrameDelayCount";
        case Key::expectedFrameRate: return "ExpectedFrameRate";
        case Key::maximumRealTimeFrameRate: return "MaximumRealTimeFrameRate";
        case Key::spatialAdaptiveQPLevel: return "SpatialAdaptiveQPLevel";
        case Key::maxKeyFrameInterval: return "MaxKeyFrameInterval";
        case Key::maxKeyFrameIntervalDuration: return "MaxKeyFrameIntervalDuration";
        case Key::profileLevel: return "ProfileLevel";
        case Key::h264EntropyMode: return "H264EntropyMode";
        case Key::colorPrimaries: return "ColorPrimaries";
        case Key::transferFunction: return "TransferFunction";
        case Key::yCbCrMatrix: return "YCbCrMatrix";
        case Key::averageBitRate: return "AverageBitRate";
        case Key::dataRateLimits: return "DataRateLimits";
    }
    return "?";
}

}  // namespace orvane
