#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/media/PixelBuffer.h"

// The vocabulary of compression sessions: codecs, profiles, the encoder
// specification a session is created with, and the properties set on it.
namespace orvane {

// The bitstream a session writes: 'avc1' (H.264) or 'hvc1' (HEVC).
enum class VideoCodecKind : uint8_t { h264, hevc };

std::string_view fourCharCode(VideoCodecKind kind);

// The profiles a session can be asked for, each at the automatic level.
enum class ProfileLevel : uint8_t {
    h264HighAutoLevel,
    hevcMainAutoLevel,       // 8-bit 4:2:0
    hevcMain10AutoLevel,     // 10-bit 4:2:0
    hevcMain42210AutoLevel,  // 10-bit 4:2:2
};

inline constexpr std::array<ProfileLevel, 4> allProfileLevels = {
    ProfileLevel::h264HighAutoLevel, ProfileLevel::hevcMainAutoLevel, ProfileLevel::hevcMain10AutoLevel,
    ProfileLevel::hevcMain42210AutoLevel};

VideoCodecKind codecKind(ProfileLevel profile);
std::string_view toString(ProfileLevel profile);

enum class H264EntropyMode : uint8_t { cavlc, cabac };

// A hard cap on the coded data: at most `bytes` in any window of
// `windowSeconds`.
struct DataRateLimits {
    int64_t bytes = 0;
    double windowSeconds = 0;
    friend bool operator==(const DataRateLimits&, const DataRateLimits&) = default;
};

// Which encoders a session may use: enabling hardware prefers it, requiring
// it makes creation fail where no hardware encoder serves the codec.
struct EncoderSpecification {
    bool enableHardwareAcceleratedVideoEncoder = false;
    bool requireHardwareAcceleratedVideoEncoder = false;
};

enum class CompressionPropertyKey : uint8_t {
    realTime,                            // bool
    allowFrameReordering,                // bool
    allowOpenGOP,                        // bool
    prioritizeEncodingSpeedOverQuality,  // bool
    maxFrameDelayCount,                  // integer
    expectedFrameRate,                   // integer or double, frames per second
    maximumRealTimeFrameRate,            // integer or double
    spatialAdaptiveQPLevel,              // integer
    maxKeyFrameInterval,                 // integer, frames
    maxKeyFrameIntervalDuration,         // double, seconds
    profileLevel,                        // ProfileLevel
    h264EntropyMode,                     // H264EntropyMode (H.264 only)
    colorPrimaries,                      // ColorPrimaries
    transferFunction,                    // TransferFunction
    yCbCrMatrix,                         // YCbCrMatrix
    averageBitRate,                      // integer, bits per second
    dataRateLimits,                      // DataRateLimits
};

std::string_view toString(CompressionPropertyKey key);

using CompressionPropertyValue = std::variant<bool, int64_t, double, ProfileLevel, H264EntropyMode, ColorPrimaries,
                                              TransferFunction, YCbCrMatrix, DataRateLimits>;

struct EncodeFrameOptions {
    bool forceKeyFrame = false;
};

// Flags an output carries.
struct EncodeInfoFlags {
    static constexpr uint32_t asynchronous = 1;
    static constexpr uint32_t frameDropped = 2;
};

}  // namespace orvane
