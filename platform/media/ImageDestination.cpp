#include "platform/media/ImageDestination.h"

#include "platform/media/ImageCodecs.h"
#include "platform/media/ImageSource.h"

namespace orvane {

std::expected<Bytes, ImageError> encodeJpeg(const ImageBitmap& bitmap, double quality) {
    return imagecodec::encodeJpeg(bitmap, quality);
}

std::expected<Bytes, ImageError> encodeTiff(const ImageBitmap& bitmap) { return imagecodec::encodeTiff(bitmap); }

std::expected<Bytes, ImageError> makeJpegThumbnail(ByteView data, uint32_t maxPixelSize, double quality,
                                                   ImageDecodeOptions options) {
    if (!(quality >= 0 && quality <= 1)) return std::unexpected(ImageError::invalidArgument);
    auto thumbnail = decodeThumbnail(data, maxPixelSize, options);
    if (!thumbnail) return std::unexpected(thumbnail.error());
    return imagecodec::encodeJpeg(*thumbnail, quality);
}

}  // namespace orvane
