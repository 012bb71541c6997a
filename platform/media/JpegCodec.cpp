#include <turbojpeg.h>

#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/media/ImageCodecs.h"

namespace orvane::imagecodec {

namespace {

struct TjCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

struct ExifCloser {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

uint16_t bigEndian16(ByteView data, size_t at) { return static_cast<uint16_t>(data[at] << 8 | data[at + 1]); }

// The payload of the first APP1 "Exif" segment before the scan starts, or an
// empty view; an error when a segment runs past the end.
std::expected<ByteView, ImageError> findExif(ByteView data) {
    constexpr uint8_t app1 = 0xE1, startOfScan = 0xDA, endOfImage = 0xD9;
    size_t at = 2;
    while (true) {
        if (at + 4 > data.size()) return std::unexpected(ImageError::truncated);
        if (data[at] != 0xFF) return std::unexpected(ImageError::corrupt);
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == startOfScan || marker == endOfImage) return ByteView{};
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            at += 2;
            continue;
        }
        const size_t length = bigEndian16(data, at + 2);
        if (length < 2) return std::unexpected(ImageError::corrupt);
        if (at + 2 + length > data.size()) return std::unexpected(ImageError::truncated);
        const ByteView segment = data.subspan(at + 4, length - 2);
        if (marker == app1 && segment.size() >= 6 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0) return segment;
        at += 2 + length;
    }
}

uint8_t exifOrientation(ByteView exif) {
    if (exif.empty()) return 1;
    std::unique_ptr<ExifData, ExifCloser> parsed(exif_data_new());
    if (!parsed) return 1;
    exif_data_unset_option(parsed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(parsed.get(), exif.data(), static_cast<unsigned>(exif.size()));
    ExifEntry* entry = exif_content_get_entry(parsed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2) return 1;
    const ExifShort value = exif_get_short(entry->data, exif_data_get_byte_order(parsed.get()));
    return value >= 1 && value <= 8 ? static_cast<uint8_t>(value) : 1;
}

ImageError decodeFailure(void* handle) {
    const std::string_view text = tjGetErrorStr2(handle);
    if (text.find("Premature end") != std::string_view::npos) return ImageError::truncated;
    if (text.find("Unsupported color") != std::string_view::npos) return ImageError::unsupported;
    return ImageError::corrupt;
}

struct Header {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
};

std::expected<Header, ImageError> readHeader(void* handle, ByteView data) {
    Header header;
    if (tjDecompressHeader3(handle, data.data(), data.size(), &header.width, &header.height, &header.subsampling,
                            &header.colourspace) != 0) {
        const auto segments = findExif(data);
        return std::unexpected(segments ? decodeFailure(handle) : segments.error());
    }
    if (header.width <= 0 || header.height <= 0) return std::unexpected(ImageError::corrupt);
    return header;
}

// The smallest scale whose result still covers the wanted size.
tjscalingfactor scaleFor(const Header& header, uint32_t minWidth, uint32_t minHeight) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    if (minWidth == 0 && minHeight == 0) return best;
    int bestWidth = header.width;
    for (int i = 0; i < count; ++i) {
        const int width = TJSCALED(header.width, factors[i]);
        const int height = TJSCALED(header.height, factors[i]);
        if (factors[i].num > factors[i].denom) continue;  // never enlarge
        if (width >= static_cast<int>(minWidth) && height >= static_cast<int>(minHeight) && width < bestWidth) {
            best = factors[i];
            bestWidth = width;
        }
    }
    return best;
}

}  // namespace

std::expected<ImageProperties, ImageError> jpegProperties(ByteView data) {
    TjHandle handle(tjInitDecompress());
    if (!handle) return std::unexpected(ImageError::corrupt);
    auto header = readHeader(handle.get(), data);
    if (!header) return std::unexpected(header.error());
    auto exif = findExif(data);
    return ImageProperties{.format = ImageFormat::jpeg,
                           .pixelWidth = static_cast<uint32_t>(header->width),
                           .pixelHeight = static_cast<uint32_t>(header->height),
                           .orientation = exif ? exifOrientation(*exif) : uint8_t{1}};
}

std::expected<ImageBitmap, ImageError> decodeJpeg(ByteView data, const ImageDecodeOptions& options, uint32_t minWidth,
                                                  uint32_t minHeight) {
    TjHandle handle(tjInitDecompress());
    if (!handle) return std::unexpected(ImageError::corrupt);
    auto header = readHeader(handle.get(), data);
    if (!header) return std::unexpected(header.error());
    if (exceedsPixelLimit(header->width, header->height, options)) return std::unexpected(ImageError::tooLarge);
    if (header->colourspace == TJCS_CMYK || header->colourspace == TJCS_YCCK) {
        return std::unexpected(ImageError::unsupported);
    }
    const tjscalingfactor scale = scaleFor(*header, minWidth, minHeight);
    ImageBitmap bitmap{.width = static_cast<uint32_t>(TJSCALED(header->width, scale)),
                       .height = static_cast<uint32_t>(TJSCALED(header->height, scale)),
                       .channels = 3};
    bitmap.pixels.resize(size_t{3} * bitmap.width * bitmap.height);
    if (tjDecompress2(handle.get(), data.data(), data.size(), bitmap.pixels.data(), static_cast<int>(bitmap.width), 0,
                      static_cast<int>(bitmap.height), TJPF_RGB, 0) != 0) {
        // A warning (extra bytes, a restart marker out of place) still gave
        // the whole picture; a short file did not.
        if (tjGetErrorCode(handle.get()) != TJERR_WARNING || decodeFailure(handle.get()) == ImageError::truncated) {
            return std::unexpected(decodeFailure(handle.get()));
        }
    }
    return bitmap;
}

std::expected<Bytes, ImageError> encodeJpeg(const ImageBitmap& bitmap, double quality) {
    if (!bitmap.isWellFormed() || !std::isfinite(quality) || quality < 0 || quality > 1) {
        return std::unexpected(ImageError::invalidArgument);
    }
    TjHandle handle(tjInitCompress());
    if (!handle) return std::unexpected(ImageError::encodeFailed);
    Bytes flattened;
    const uint8_t* pixels = bitmap.pixels.data();
    if (bitmap.channels == 4) {
        // JPEG keeps no alpha: the colour counts as much as it covers.
        flattened.resize(size_t{3} * bitmap.width * bitmap.height);
        for (size_t in = 0, out = 0; out < flattened.size(); in += 4, out += 3) {
            const unsigned alpha = bitmap.pixels[in + 3];
            for (size_t c = 0; c < 3; ++c) {
                flattened[out + c] = static_cast<uint8_t>((bitmap.pixels[in + c] * alpha + 127) / 255);
            }
        }
        pixels = flattened.data();
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int qualityPercent = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    const int result =
        tjCompress2(handle.get(), pixels, static_cast<int>(bitmap.width), 0, static_cast<int>(bitmap.height), TJPF_RGB,
                    &jpeg, &size, TJSAMP_420, qualityPercent, 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
    if (result != 0 || !jpeg) return std::unexpected(ImageError::encodeFailed);
    return Bytes(jpeg, jpeg + size);
}

}  // namespace orvane::imagecodec
