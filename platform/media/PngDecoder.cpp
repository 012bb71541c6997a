#include <png.h>

#include <cstring>
#include <string_view>

#include "platform/media/ImageCodecs.h"

namespace orvane::imagecodec {

namespace {

uint32_t bigEndian32(ByteView data, size_t at) {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
}

ImageError pngFailure(const png_image& image) {
    const std::string_view text = image.message;
    return text.find("beyond end") != std::string_view::npos || text.find("EOF") != std::string_view::npos ||
                   text.find("Not enough") != std::string_view::npos
               ? ImageError::truncated
               : ImageError::corrupt;
}

struct ImageCloser {
    png_image* image;
    ~ImageCloser() { png_image_free(image); }
};

}  // namespace

// The signature, then the IHDR chunk: length, type, width, height.
std::expected<ImageProperties, ImageError> pngProperties(ByteView data) {
    if (data.size() < 24) return std::unexpected(ImageError::truncated);
    if (std::memcmp(data.data() + 12, "IHDR", 4) != 0) return std::unexpected(ImageError::corrupt);
    const uint32_t width = bigEndian32(data, 16), height = bigEndian32(data, 20);
    // The format caps each side at 2^31 − 1.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        return std::unexpected(ImageError::corrupt);
    }
    return ImageProperties{.format = ImageFormat::png, .pixelWidth = width, .pixelHeight = height};
}

std::expected<ImageBitmap, ImageError> decodePng(ByteView data, const ImageDecodeOptions& options) {
    auto properties = pngProperties(data);
    if (!properties) return std::unexpected(properties.error());
    if (exceedsPixelLimit(properties->pixelWidth, properties->pixelHeight, options)) {
        return std::unexpected(ImageError::tooLarge);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ImageCloser closer{&image};
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::unexpected(pngFailure(image));
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    ImageBitmap bitmap{.width = image.width, .height = image.height, .channels = static_cast<uint8_t>(alpha ? 4 : 3)};
    bitmap.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr)) {
        return std::unexpected(pngFailure(image));
    }
    return bitmap;
}

}  // namespace orvane::imagecodec
