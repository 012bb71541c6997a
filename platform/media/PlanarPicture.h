#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace orvane {

// A picture in the layout software encoders take: three planes (Y, Cb, Cr),
// 8-bit samples or 16-bit words holding 10-bit samples in their low bits,
// chroma halved horizontally and, for 4:2:0, vertically. Rows are packed
// (stride = width × sample size). The storage is kept between frames, so a
// stream of one size allocates only once.
class PlanarPicture {
  public:
    struct Format {
        int width = 0;  // even
        int height = 0;
        bool tenBit = false;
        bool chroma422 = false;
        friend bool operator==(const Format&, const Format&) = default;
    };

    void reset(Format format);
    const Format& format() const { return format_; }

    size_t bytesPerSample() const { return format_.tenBit ? 2 : 1; }
    int planeWidth(size_t plane) const { return plane == 0 ? format_.width : format_.width / 2; }
    int planeHeight(size_t plane) const;
    size_t stride(size_t plane) const { return static_cast<size_t>(planeWidth(plane)) * bytesPerSample(); }
    uint8_t* plane(size_t plane) { return planes_[plane].data(); }
    const uint8_t* plane(size_t plane) const { return planes_[plane].data(); }

  private:
    Format format_{};
    std::array<std::vector<uint8_t>, 3> planes_{};
};

// Fills `target` from the top-left target-sized area of a bi-planar video
// frame (NV12, P010 or P210), which must be at least that large. Samples
// change depth by shifting (10 to 8 bits rounds); 4:2:2 chroma becomes 4:2:0
// by taking every other row, 4:2:0 becomes 4:2:2 by repeating rows.
void convertToPlanar(const PixelBuffer& source, PlanarPicture& target);

// Splits only the interleaved chroma of a bi-planar frame whose depth and
// chroma layout are the target's (NV12 for 8-bit 4:2:0, P010 for 10-bit
// 4:2:0, P210 for 10-bit 4:2:2) into the target's Cb and Cr planes, each word
// as it is: 10-bit samples stay in the high bits. For an encoder that reads
// the frame's luma plane where it lies and takes the words at 16 bits, so
// that only a third of the frame is moved.
void splitChroma(const PixelBuffer& source, PlanarPicture& target);
// Whether splitChroma takes `source` for `format`.
bool hasPlanarChromaLayout(PixelFormat source, const PlanarPicture::Format& format);

// The same into an NV12 buffer (interleaved 8-bit chroma), for encoders that
// take NV12 as it is.
void convertToNV12(const PixelBuffer& source, PixelBuffer& target);

}  // namespace orvane
