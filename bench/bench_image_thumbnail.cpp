// A 180-pixel list thumbnail of a 4000 × 3000 JPEG photo, two ways: decoded
// at reduced size (libjpeg-turbo scales the inverse DCT, 1/8 here, so only
// 500 × 375 pixels are ever produced) and then shrunk to 180 × 135, beside a
// full decode of all 12 Mpx followed by libswscale. The target is the reduced
// decode at least 4× faster than the full one.
//
// Both ways still Huffman-decode every coefficient, so the gain shrinks as
// the file gets denser: the argument is the photo's grain (±3 gives a
// 1.3 MB file, ±8 a 2.9 MB one at quality 90). Measured in December 2026 on
// a busy shared 8-core machine, CPU time over three runs: 18-19 against
// 118-131 ms (6.2-7.3×) at ±3, 34-37 against 122-132 ms (3.3-3.7×) at ±8.
// Again later that month: 20.7 against 137 ms (6.6×) at ±3, 37.7 against
// 117-128 ms (3.1-3.4×) at ±8. A profile of the reduced decode at ±8 puts
// nearly all of it in libjpeg-turbo's Huffman decoding, which the full
// decode does as well; the fast IDCT and upsampling flags change nothing.
// So without restart markers to split the entropy-coded data, a baseline
// photo this dense stays near 3.3× however the pixels are made.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/media/ImageDestination.h"
#include "platform/media/ImageSource.h"

namespace orvane {
namespace {

constexpr uint32_t photoWidth = 4000, photoHeight = 3000, thumbnailSide = 180;

// Smooth gradients with sensor-like grain of ±`grain` levels, at quality 90:
// a JPEG of about the density of a camera's.
Bytes photo(int grain) {
    ImageBitmap bitmap{.width = photoWidth, .height = photoHeight, .channels = 3};
    bitmap.pixels.resize(size_t{3} * photoWidth * photoHeight);
    std::mt19937 random(7);
    for (uint32_t y = 0; y < photoHeight; ++y) {
        for (uint32_t x = 0; x < photoWidth; ++x) {
            uint8_t* p = bitmap.pixels.data() + (size_t{y} * photoWidth + x) * 3;
            const double wave = std::sin(x * 0.004) * std::cos(y * 0.006);
            const int noise = static_cast<int>(random() % (2 * grain + 1)) - grain;
            p[0] = static_cast<uint8_t>(std::clamp(128 + static_cast<int>(90 * wave) + noise, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(static_cast<int>(x * 255 / photoWidth) + noise, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(static_cast<int>(y * 255 / photoHeight) + noise, 0, 255));
        }
    }
    return encodeJpeg(bitmap, 0.9).value();
}

void BM_ThumbnailByScaledDecode(benchmark::State& state) {
    const Bytes jpeg = photo(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto thumbnail = decodeThumbnail(jpeg, thumbnailSide);
        if (!thumbnail || thumbnail->width != 180 || thumbnail->height != 135) state.SkipWithError("wrong thumbnail");
        benchmark::DoNotOptimize(thumbnail);
    }
    state.counters["jpegBytes"] = static_cast<double>(jpeg.size());
}

void BM_ThumbnailByFullDecodeAndSwscale(benchmark::State& state) {
    const Bytes jpeg = photo(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto full = decodeImage(jpeg);
        if (!full) state.SkipWithError("decode failed");
        auto thumbnail = resizeImage(*full, 180, 135);
        benchmark::DoNotOptimize(thumbnail);
    }
}

BENCHMARK(BM_ThumbnailByScaledDecode)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailByFullDecodeAndSwscale)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
