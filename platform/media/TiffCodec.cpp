#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/media/ImageCodecs.h"

namespace orvane::imagecodec {

namespace {

// A TIFF file in memory: read from a view, or written into a growing buffer.
struct MemoryFile {
    ByteView input{};
    Bytes* output = nullptr;
    uint64_t position = 0;
    std::string lastError{};

    uint64_t size() const { return output ? output->size() : input.size(); }
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t length) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (length < 0 || file->output) return -1;
    const uint64_t available = file->position < file->input.size() ? file->input.size() - file->position : 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>(available, static_cast<uint64_t>(length)));
    if (count > 0) std::memcpy(buffer, file->input.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t length) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (length < 0 || !file->output) return -1;
    const auto end = file->position + static_cast<uint64_t>(length);
    if (end > file->output->size()) file->output->resize(end);
    std::memcpy(file->output->data() + file->position, buffer, static_cast<size_t>(length));
    file->position = end;
    return length;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) base = file->size();
    const uint64_t target = base + offset;
    // Reading may not go past the end; a seek there is how libtiff learns
    // that the file is short.
    if (!file->output && target > file->input.size()) return static_cast<toff_t>(-1);
    file->position = target;
    return target;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

int keepError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    static_cast<MemoryFile*>(userData)->lastError = text;
    return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens with our own error sinks (nothing is printed) and a cap on each of
// the library's own allocations.
TiffHandle open(MemoryFile& file, const char* mode, uint64_t maxSingleAllocation) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxSingleAllocation));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &keepError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &ignoreWarning, &file);
    return TiffHandle(TIFFClientOpenExt("memory", mode, &file, &readProc, &writeProc, &seekProc, &closeProc, &sizeProc,
                                        &mapProc, &unmapProc, options.get()));
}

ImageError readFailure(const MemoryFile& file) {
    const std::string& text = file.lastError;
    for (const char* shortRead : {"Read error", "Seek error", "Cannot read", "end of file", "past end", "EOF"}) {
        if (text.find(shortRead) != std::string::npos) return ImageError::truncated;
    }
    return ImageError::corrupt;
}

constexpr uint64_t maxLibraryAllocation = uint64_t{1} << 30;

struct Directory {
    uint32_t width = 0, height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
};

Directory readDirectory(TIFF* tiff) {
    Directory directory;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &directory.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &directory.height);
    if (!TIFFGetField(tiff, TIFFTAG_ORIENTATION, &directory.orientation) || directory.orientation < 1 ||
        directory.orientation > 8) {
        directory.orientation = ORIENTATION_TOPLEFT;
    }
    return directory;
}

}  // namespace

std::expected<ImageProperties, ImageError> tiffProperties(ByteView data) {
    MemoryFile file{.input = data};
    TiffHandle tiff = open(file, "rm", maxLibraryAllocation);
    if (!tiff) return std::unexpected(readFailure(file));
    const Directory directory = readDirectory(tiff.get());
    if (directory.width == 0 || directory.height == 0) return std::unexpected(ImageError::corrupt);
    return ImageProperties{.format = ImageFormat::tiff,
                           .pixelWidth = directory.width,
                           .pixelHeight = directory.height,
                           .orientation = static_cast<uint8_t>(directory.orientation)};
}

// Rows come out in the order they are stored: asking the library for the
// file's own orientation makes it flip nothing, and the orientation is
// applied, like a JPEG's, by whoever displays the image.
std::expected<ImageBitmap, ImageError> decodeTiff(ByteView data, const ImageDecodeOptions& options) {
    MemoryFile file{.input = data};
    TiffHandle tiff = open(file, "rm", maxLibraryAllocation);
    if (!tiff) return std::unexpected(readFailure(file));
    const Directory directory = readDirectory(tiff.get());
    if (directory.width == 0 || directory.height == 0) return std::unexpected(ImageError::corrupt);
    if (exceedsPixelLimit(directory.width, directory.height, options)) return std::unexpected(ImageError::tooLarge);
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), reason)) return std::unexpected(ImageError::unsupported);
    ImageBitmap bitmap{.width = directory.width, .height = directory.height, .channels = 4};
    bitmap.pixels.resize(size_t{4} * directory.width * directory.height);
    // The library writes one 32-bit word a pixel, R in the low byte, which on
    // a little-endian machine is R, G, B, A in memory.
    static_assert(std::endian::native == std::endian::little);
    if (!TIFFReadRGBAImageOriented(tiff.get(), directory.width, directory.height,
                                   reinterpret_cast<uint32_t*>(bitmap.pixels.data()), directory.orientation, 1)) {
        return std::unexpected(readFailure(file));
    }
    // The library hands alpha premultiplied; the bitmap holds it straight.
    for (size_t i = 0; i < bitmap.pixels.size(); i += 4) {
        const unsigned alpha = bitmap.pixels[i + 3];
        if (alpha == 255) continue;
        for (size_t c = 0; c < 3; ++c) {
            bitmap.pixels[i + c] =
                alpha == 0 ? 0
                           : static_cast<uint8_t>(std::min(255u, (bitmap.pixels[i + c] * 255u + alpha / 2) / alpha));
        }
    }
    return bitmap;
}

std::expected<Bytes, ImageError> encodeTiff(const ImageBitmap& bitmap) {
    if (!bitmap.isWellFormed()) return std::unexpected(ImageError::invalidArgument);
    Bytes out;
    MemoryFile file{.input = {}, .output = &out};
    TiffHandle tiff = open(file, "w", maxLibraryAllocation);
    if (!tiff) return std::unexpected(ImageError::encodeFailed);
    TIFF* t = tiff.get();
    const size_t rowBytes = size_t{bitmap.channels} * bitmap.width;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, bitmap.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, bitmap.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, bitmap.channels);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (bitmap.channels == 4) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Strips of about 64 KiB.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(std::max<size_t>(1, 65536 / rowBytes)));
    Bytes row(rowBytes);
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        // The library may change the row in place (the predictor), so it
        // gets a copy.
        std::memcpy(row.data(), bitmap.pixels.data() + rowBytes * y, rowBytes);
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return std::unexpected(ImageError::encodeFailed);
    }
    if (!TIFFWriteDirectory(t)) return std::unexpected(ImageError::encodeFailed);
    tiff.reset();
    return out;
}

}  // namespace orvane::imagecodec
