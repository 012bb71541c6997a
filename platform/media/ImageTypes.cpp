#include "platform/media/ImageTypes.h"

namespace orvane {

std::string_view toString(ImageFormat format) {
    switch (format) {
        case ImageFormat::png: return "png";
        case ImageFormat::jpeg: return "jpeg";
        case ImageFormat::tiff: return "tiff";
        case ImageFormat::heif: return "heif";
        case ImageFormat::webp: return "webp";
        case ImageFormat::gif: return "gif";
        case ImageFormat::bmp: return "bmp";
    }
    return "unknown";
}

std::string_view message(ImageError error) {
    switch (error) {
        case ImageError::unknownFormat: return "The data is not an image in a known format.";
        case ImageError::truncated: return "The image data ends early.";
        case ImageError::corrupt: return "The image data is damaged.";
        case ImageError::unsupported: return "This kind of image cannot be read.";
        case ImageError::tooLarge: return "The image is too large.";
        case ImageError::invalidArgument: return "The image or its settings cannot be used.";
        case ImageError::encodeFailed: return "The image could not be encoded.";
    }
    return "Unknown image error.";
}

}  // namespace orvane
