#include "platform/x11/FrameScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

namespace {

AVPixelFormat avFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::yuv420v8: return AV_PIX_FMT_NV12;
        case PixelFormat::yuv420v10: return AV_PIX_FMT_P010LE;
        case PixelFormat::yuv422v10: return AV_PIX_FMT_P210LE;
        case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    }
    return AV_PIX_FMT_NONE;
}

// Video-range black: luma 16 and neutral chroma 128, at 8 bits or as
// 10-bit samples in the high bits of 16-bit words.
void fillBytes(const PixelBuffer::Plane& plane, size_t bytesPerSample, uint8_t value) {
    for (int row = 0; row < plane.height; ++row) {
        std::memset(plane.data + static_cast<size_t>(row) * plane.bytesPerRow, value,
                    static_cast<size_t>(plane.width) * bytesPerSample);
    }
}

void fillWords(const PixelBuffer::Plane& plane, size_t wordsPerSample, uint16_t value10) {
    const uint16_t word = static_cast<uint16_t>(value10 << 6);
    for (int row = 0; row < plane.height; ++row) {
        auto* line = reinterpret_cast<uint16_t*>(plane.data + static_cast<size_t>(row) * plane.bytesPerRow);
        std::fill_n(line, static_cast<size_t>(plane.width) * wordsPerSample, word);
    }
}

}  // namespace

FrameScaler::FrameScaler() = default;

FrameScaler::~FrameScaler() { sws_freeContext(context_); }

FrameScaler::Placement FrameScaler::place(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                                          bool keepAspect) {
    if (!keepAspect || sourceWidth <= 0 || sourceHeight <= 0) return {0, 0, targetWidth, targetHeight};
    const double factor =
        std::min(static_cast<double>(targetWidth) / sourceWidth, static_cast<double>(targetHeight) / sourceHeight);
    const auto even = [](double value) { return std::max(2, static_cast<int>(std::lround(value / 2)) * 2); };
    const int width = std::min(targetWidth, even(sourceWidth * factor));
    const int height = std::min(targetHeight, even(sourceHeight * factor));
    return {((targetWidth - width) / 4) * 2, ((targetHeight - height) / 4) * 2, width, height};
}

void FrameScaler::fillBlack(PixelBuffer& target) {
    switch (target.format()) {
        case PixelFormat::bgra: {
            const auto& plane = target.plane(0);
            for (int row = 0; row < plane.height; ++row) {
                auto* line = reinterpret_cast<uint32_t*>(plane.data + static_cast<size_t>(row) * plane.bytesPerRow);
                std::fill_n(line, static_cast<size_t>(plane.width), 0xFF000000u);
            }
            return;
        }
        case PixelFormat::yuv420v8:
            fillBytes(target.plane(0), 1, 16);
            fillBytes(target.plane(1), 2, 128);
            return;
        case PixelFormat::yuv420v10:
        case PixelFormat::yuv422v10:
            fillWords(target.plane(0), 1, 64);
            fillWords(target.plane(1), 2, 512);
            return;
    }
}

// A grab the server wrote into the buffer itself is already in place.
void FrameScaler::copyPixels(const GrabbedImage& image, PixelBuffer& target) {
    const auto& plane = target.plane(0);
    if (image.data == plane.data && image.bytesPerRow == plane.bytesPerRow) return;
    const int rows = std::min(image.height, plane.height);
    const size_t bytes = static_cast<size_t>(std::min(image.width, plane.width)) * 4;
    for (int row = 0; row < rows; ++row) {
        std::memcpy(plane.data + static_cast<size_t>(row) * plane.bytesPerRow,
                    image.data + static_cast<size_t>(row) * image.bytesPerRow, bytes);
    }
}

bool FrameScaler::scale(const GrabbedImage& image, PixelBuffer& target, bool keepAspect, YCbCrMatrix matrix) {
    const auto placement = place(image.width, image.height, target.width(), target.height(), keepAspect);
    const bool letterboxed = placement.width != target.width() || placement.height != target.height();
    if (target.format() == PixelFormat::bgra && !letterboxed && placement.width == image.width &&
        placement.height == image.height) {
        copyPixels(image, target);
        return true;
    }
    const AVPixelFormat format = avFormat(target.format());
    // RGB into RGB takes no matrix and keeps the full range; scaled without
    // full chroma it would pass through subsampled colour and lose saturation.
    const bool rgbTarget = target.format() == PixelFormat::bgra;
    const int flags = SWS_BILINEAR | (rgbTarget ? SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND : 0);
    context_ = sws_getCachedContext(context_, image.width, image.height, AV_PIX_FMT_BGR0, placement.width,
                                    placement.height, format, flags, nullptr, nullptr, nullptr);
    if (context_ == nullptr) return false;
    if (!rgbTarget) {
        const int colorspace = matrix == YCbCrMatrix::bt601 ? SWS_CS_ITU601 : SWS_CS_ITU709;
        sws_setColorspaceDetails(context_, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(colorspace), 0,
                                 0, 1 << 16, 1 << 16);
    }
    if (letterboxed) fillBlack(target);
    const uint8_t* source[4] = {image.data, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {static_cast<int>(image.bytesPerRow), 0, 0, 0};
    uint8_t* planes[4] = {};
    int strides[4] = {};
    for (size_t index = 0; index < target.planeCount(); ++index) {
        const auto& plane = target.plane(index);
        const auto layout = planeLayout(target.format(), index);
        const size_t column = static_cast<size_t>(placement.x / layout.widthDivisor) * layout.bytesPerSample;
        const size_t row = static_cast<size_t>(placement.y / layout.heightDivisor);
        planes[index] = plane.data + row * plane.bytesPerRow + column;
        strides[index] = static_cast<int>(plane.bytesPerRow);
    }
    return sws_scale(context_, source, sourceStrides, 0, image.height, planes, strides) == placement.height;
}

}  // namespace orvane
