#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "platform/media/ImageCodecs.h"

namespace orvane::imagecodec {

namespace {

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

ImageError heifFailure(const heif_error& error) {
    if (error.subcode == heif_suberror_End_of_data) return ImageError::truncated;
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype ||
        error.code == heif_error_Decoder_plugin_error) {
        return ImageError::unsupported;
    }
    if (error.code == heif_error_Memory_allocation_error) return ImageError::tooLarge;
    return ImageError::corrupt;
}

// The primary image of the container. `data` must outlive the context: it is
// read in place.
struct Primary {
    std::unique_ptr<heif_context, HeifContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> handle;
};

std::expected<Primary, ImageError> openPrimary(ByteView data) {
    Primary primary{std::unique_ptr<heif_context, HeifContextFree>(heif_context_alloc()), nullptr};
    if (!primary.context) return std::unexpected(ImageError::corrupt);
    heif_error error =
        heif_context_read_from_memory_without_copy(primary.context.get(), data.data(), data.size(), nullptr);
    if (error.code != heif_error_Ok) return std::unexpected(heifFailure(error));
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(primary.context.get(), &handle);
    if (error.code != heif_error_Ok || !handle) return std::unexpected(heifFailure(error));
    primary.handle.reset(handle);
    return primary;
}

}  // namespace

// The size after the container's rotation and mirroring, which the decoder
// applies: a HEIF image is decoded upright.
std::expected<ImageProperties, ImageError> heifProperties(ByteView data) {
    auto primary = openPrimary(data);
    if (!primary) return std::unexpected(primary.error());
    const int width = heif_image_handle_get_width(primary->handle.get());
    const int height = heif_image_handle_get_height(primary->handle.get());
    if (width <= 0 || height <= 0) return std::unexpected(ImageError::corrupt);
    return ImageProperties{.format = ImageFormat::heif,
                           .pixelWidth = static_cast<uint32_t>(width),
                           .pixelHeight = static_cast<uint32_t>(height)};
}

std::expected<ImageBitmap, ImageError> decodeHeif(ByteView data, const ImageDecodeOptions& options) {
    auto primary = openPrimary(data);
    if (!primary) return std::unexpected(primary.error());
    heif_image_handle* handle = primary->handle.get();
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    if (width <= 0 || height <= 0) return std::unexpected(ImageError::corrupt);
    if (exceedsPixelLimit(static_cast<uint64_t>(width), static_cast<uint64_t>(height), options)) {
        return std::unexpected(ImageError::tooLarge);
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    std::unique_ptr<heif_image, ImageRelease> image(decoded);
    if (error.code != heif_error_Ok || !image) return std::unexpected(heifFailure(error));
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int planeWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int planeHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || planeWidth != width || planeHeight != height) return std::unexpected(ImageError::corrupt);
    ImageBitmap bitmap{.width = static_cast<uint32_t>(width),
                       .height = static_cast<uint32_t>(height),
                       .channels = static_cast<uint8_t>(alpha ? 4 : 3)};
    const size_t rowBytes = size_t{bitmap.channels} * bitmap.width;
    if (stride < 0 || static_cast<size_t>(stride) < rowBytes) return std::unexpected(ImageError::corrupt);
    bitmap.pixels.resize(rowBytes * bitmap.height);
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        std::memcpy(bitmap.pixels.data() + rowBytes * y, plane + static_cast<size_t>(stride) * y, rowBytes);
    }
    return bitmap;
}

}  // namespace orvane::imagecodec
