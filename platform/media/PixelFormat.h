#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

// The pixel layouts a capture stream delivers. The video formats are
// bi-planar: a luma plane, then one plane of interleaved Cb/Cr pairs.
//  - yuv420v8  '420v'  NV12: 8-bit samples, chroma halved on both axes;
//  - yuv420v10 'x420'  P010: 16-bit little-endian words carrying 10-bit samples
//                      in their high bits (value << 6), chroma halved on both axes;
//  - yuv422v10 'x422'  P210: as P010 with chroma halved horizontally only;
//  - bgra      'BGRA'  one plane of B, G, R, A bytes (for tests and previews).
// All video formats are video range (BT.709 limited: luma 16…235 at 8 bits).
enum class PixelFormat : uint8_t { yuv420v8, yuv420v10, yuv422v10, bgra };

// The four-character code ("420v", "x420", "x422", "BGRA").
std::string_view fourCharCode(PixelFormat format);

struct PlaneLayout {
    int widthDivisor = 1;       // plane width in samples = ceil(pixel width / divisor)
    int heightDivisor = 1;      // plane height in rows = ceil(pixel height / divisor)
    size_t bytesPerSample = 1;  // one luma sample, one Cb/Cr pair or one BGRA pixel
};

size_t planeCount(PixelFormat format);
PlaneLayout planeLayout(PixelFormat format, size_t plane);

}  // namespace orvane
