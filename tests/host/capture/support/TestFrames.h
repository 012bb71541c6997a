#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/media/PixelBuffer.h"

namespace orvane::test {

// Writes one sample of a bi-planar video frame: 8-bit, or 10-bit in the high
// bits of a 16-bit word. For a chroma plane `x` counts Cb and Cr separately.
inline void putSample(PixelBuffer& frame, size_t plane, int x, int y, uint32_t value) {
    const auto& p = frame.plane(plane);
    uint8_t* row = p.data + static_cast<size_t>(y) * p.bytesPerRow;
    if (frame.format() == PixelFormat::yuv420v8) {
        row[x] = static_cast<uint8_t>(value);
    } else {
        const auto word = static_cast<uint16_t>(value << 6);
        std::memcpy(row + 2 * static_cast<size_t>(x), &word, 2);
    }
}

inline uint32_t getSample(const PixelBuffer& frame, size_t plane, int x, int y) {
    const auto& p = frame.plane(plane);
    const uint8_t* row = p.data + static_cast<size_t>(y) * p.bytesPerRow;
    if (frame.format() == PixelFormat::yuv420v8) return row[x];
    uint16_t word;
    std::memcpy(&word, row + 2 * static_cast<size_t>(x), 2);
    return word >> 6;
}

// A bi-planar frame whose samples come from `luma(x, y)` and `chroma(i, y)`
// (i counting Cb, Cr, Cb, … along a row), in 8- or 10-bit code values.
template <class Luma, class Chroma>
std::shared_ptr<PixelBuffer> makeFrame(PixelFormat format, int width, int height, Luma luma, Chroma chroma) {
    auto frame = std::make_shared<PixelBuffer>(format, width, height);
    for (int y = 0; y < frame->plane(0).height; ++y) {
        for (int x = 0; x < frame->plane(0).width; ++x) putSample(*frame, 0, x, y, luma(x, y));
    }
    for (int y = 0; y < frame->plane(1).height; ++y) {
        for (int i = 0; i < 2 * frame->plane(1).width; ++i) putSample(*frame, 1, i, y, chroma(i, y));
    }
    return frame;
}

// A moving diagonal ramp with a little colour, in video range.
inline std::shared_ptr<PixelBuffer> rampFrame(PixelFormat format, int width, int height, int phase = 0) {
    const int bits = format == PixelFormat::yuv420v8 ? 8 : 10;
    const uint32_t scale = bits == 8 ? 1 : 4;
    return makeFrame(
        format, width, height,
        [&](int x, int y) { return static_cast<uint32_t>(16 + (x + y + 3 * phase) % 200) * scale; },
        [&](int i, int) { return static_cast<uint32_t>(i % 2 == 0 ? 110 : 150) * scale; });
}

}  // namespace orvane::test
