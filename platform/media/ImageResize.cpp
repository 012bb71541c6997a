extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>

#include "platform/media/ImageSource.h"

namespace orvane {

std::expected<ImageBitmap, ImageError> resizeImage(const ImageBitmap& bitmap, uint32_t width, uint32_t height) {
    if (!bitmap.isWellFormed() || width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX / 4) {
        return std::unexpected(ImageError::invalidArgument);
    }
    const AVPixelFormat format = bitmap.channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    const bool shrinking = width <= bitmap.width && height <= bitmap.height;
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> scaler(
        sws_getContext(static_cast<int>(bitmap.width), static_cast<int>(bitmap.height), format, static_cast<int>(width),
                       static_cast<int>(height), format, (shrinking ? SWS_AREA : SWS_BICUBIC) | SWS_ACCURATE_RND,
                       nullptr, nullptr, nullptr),
        sws_freeContext);
    if (!scaler) return std::unexpected(ImageError::invalidArgument);
    ImageBitmap out{.width = width, .height = height, .channels = bitmap.channels};
    out.pixels.resize(size_t{bitmap.channels} * width * height);
    const uint8_t* source[4] = {bitmap.pixels.data(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {static_cast<int>(bitmap.channels * bitmap.width), 0, 0, 0};
    uint8_t* target[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {static_cast<int>(bitmap.channels * width), 0, 0, 0};
    if (sws_scale(scaler.get(), source, sourceStrides, 0, static_cast<int>(bitmap.height), target, targetStrides) !=
        static_cast<int>(height)) {
        return std::unexpected(ImageError::invalidArgument);
    }
    return out;
}

}  // namespace orvane
