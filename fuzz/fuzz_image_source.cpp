#include <cstddef>
#include <cstdint>

#include "platform/media/ImageSource.h"

// Images arrive from clients (pasted pictures) and from any file a client
// lists, so every decoder sees arbitrary bytes. The pixel limit is lowered so
// that a valid huge header costs nothing and a run stays fast.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const orvane::ByteView bytes(data, size);
    const orvane::ImageDecodeOptions options{.maxPixels = 4'000'000};
    const auto properties = orvane::readImageProperties(bytes);
    const auto bitmap = orvane::decodeImage(bytes, options);
    if (bitmap && !bitmap->isWellFormed()) __builtin_trap();
    const auto thumbnail = orvane::decodeThumbnail(bytes, 64, options);
    if (thumbnail && (thumbnail->width > 64 || thumbnail->height > 64 || !thumbnail->isWellFormed())) {
        __builtin_trap();
    }
    (void)properties;
    return 0;
}
