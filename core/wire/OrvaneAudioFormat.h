#pragma once

#include <cstdint>

namespace orvane::OrvaneAudioFormat {

// The audio format host encoder and client decoder agree on. A frame's codec
// travels in its AudioPacketHeader as the audio codec identifier (none,
// AAC-ELD, 16-bit LPCM, 24-bit LPCM).
inline constexpr double sampleRate = 48000;        // samples per second per channel
inline constexpr uint32_t channels = 2;            // stereo
inline constexpr uint32_t aacELDBitrate = 128000;  // bits per second
inline constexpr int aacELDFrameSamples = 480;     // 10 ms at 48 kHz
inline constexpr int lpcmFrameSamples = 240;       // 16-bit LPCM: 5 ms at 48 kHz
inline constexpr int lpcm24FrameSamples = 192;     // 24-bit LPCM: 4 ms at 48 kHz

}  // namespace orvane::OrvaneAudioFormat
