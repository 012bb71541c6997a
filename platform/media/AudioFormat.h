#pragma once

#include <cstdint>

namespace orvane {

// How audio samples are laid out: the fields of a stream description as the
// audio frameworks define them. For linear PCM a packet is one frame (one
// sample per channel); the flags tell float or integer, interleaved or one
// buffer per channel.
struct AudioStreamBasicDescription {
    double sampleRate = 0;
    uint32_t formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};

namespace AudioFormatID {
inline constexpr uint32_t linearPCM = 0x6C70636D;     // 'lpcm'
inline constexpr uint32_t mpeg4AAC_ELD = 0x61616365;  // 'aace'
}  // namespace AudioFormatID

namespace AudioFormatFlags {
inline constexpr uint32_t isFloat = 1;
inline constexpr uint32_t isBigEndian = 2;
inline constexpr uint32_t isSignedInteger = 4;
inline constexpr uint32_t isPacked = 8;
inline constexpr uint32_t isNonInterleaved = 32;
}  // namespace AudioFormatFlags

}  // namespace orvane
