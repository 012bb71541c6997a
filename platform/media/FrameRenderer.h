#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/media/PixelBuffer.h"

namespace orvane {

// A flat-coloured rectangle in global points.
struct RenderLayer {
    Rect bounds{};
    uint32_t rgb = 0;  // 0xRRGGBB
};

// What one frame shows: an area of the desktop, its background, and the
// rectangles over it, front to back.
struct RenderScene {
    Rect area{};
    uint32_t backgroundRGB = 0;
    std::vector<RenderLayer> layers{};
};

// A colour as BT.709 video-range samples of `bits` bits (8 or 10).
struct VideoRangeColour {
    uint32_t y = 0;
    uint32_t cb = 0;
    uint32_t cr = 0;
    friend bool operator==(const VideoRangeColour&, const VideoRangeColour&) = default;
};
VideoRangeColour videoRangeColour(uint32_t rgb, int bits);

// Draws a RenderScene into a pixel buffer of any PixelFormat: the area scaled
// to fit the buffer with its aspect kept, centred, black bars on the sides
// that are left over. Colours become BT.709 video-range samples; 10-bit
// samples sit in the high bits of their 16-bit words. A chroma sample takes
// the colour of the top-left luma sample it covers.
//
// Every pixel is written exactly once: the frame is cut into horizontal bands
// at every rectangle edge, each band into the spans of its top-most
// rectangles, and each span is one fill of a constant sample pattern, so the
// cost is that of clearing the planes. The scratch lists are kept between
// frames: once they have grown to the scene's size, render() allocates
// nothing. One renderer serves one thread at a time.
class FrameRenderer {
  public:
    void render(const RenderScene& scene, PixelBuffer& buffer);

  private:
    struct Samples {
        uint32_t luma = 0;    // one luma sample, or one BGRA pixel
        uint32_t chroma = 0;  // one Cb/Cr pair
    };
    struct PixelRect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        uint32_t rgb = 0;
        Samples samples{};
    };
    struct Span {
        int x0 = 0, x1 = 0;
        uint32_t rgb = 0;
        Samples samples{};
    };

    void collectRects(const RenderScene& scene, int width, int height);
    void addRect(PixelRect rect);
    void buildSpans(int y0, int y1);
    void fillBand(PixelBuffer& buffer, int y0, int y1) const;

    PixelFormat format_ = PixelFormat::bgra;
    std::vector<PixelRect> rects_;  // front to back
    std::vector<int> xs_;
    std::vector<int> ys_;
    std::vector<Span> spans_;
};

}  // namespace orvane
