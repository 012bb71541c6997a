// One night-shift pass over a 2420 × 1668 frame (the largest iPad's screen)
// beside a plain copy of the same two planes, for each capture format. The
// pass reads and writes every sample once, so the copy is its floor; the
// target is 4.2 ms for the P010 frame on one core, half the 120 fps period.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "host/capture/NightShiftTint.h"
#include "platform/media/PixelBuffer.h"

namespace orvane {
namespace {

constexpr int frameWidth = 2420, frameHeight = 1668;

// Video-range noise, so that no branch or clamp sees one value only.
void fillNoise(PixelBuffer& frame) {
    std::mt19937 random(3);
    for (size_t p = 0; p < frame.planeCount(); ++p) {
        uint8_t* bytes = frame.plane(p).data;
        const size_t size = frame.planeBytes(p).size();
        if (frame.format() == PixelFormat::yuv420v8) {
            for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(16 + random() % 220);
        } else {
            for (size_t i = 0; i + 1 < size; i += 2) {
                const auto word = static_cast<uint16_t>((64 + random() % 880) << 6);
                std::memcpy(bytes + i, &word, 2);
            }
        }
    }
}

void BM_NightShiftPass(benchmark::State& state) {
    const auto format = static_cast<PixelFormat>(state.range(0));
    PixelBuffer input(format, frameWidth, frameHeight), output(format, frameWidth, frameHeight);
    fillNoise(input);
    const auto uniforms = nightShiftUniforms(0.8f, format);
    for (auto _ : state) {
        applyNightShiftYCbCr(input, output, uniforms);
        benchmark::DoNotOptimize(output.plane(0).data);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(fourCharCode(format)));
    state.SetItemsProcessed(state.iterations() * frameWidth * frameHeight);
}

void BM_CopyPlanes(benchmark::State& state) {
    const auto format = static_cast<PixelFormat>(state.range(0));
    PixelBuffer input(format, frameWidth, frameHeight), output(format, frameWidth, frameHeight);
    fillNoise(input);
    for (auto _ : state) {
        for (size_t p = 0; p < 2; ++p) {
            std::memcpy(output.plane(p).data, input.plane(p).data, input.planeBytes(p).size());
        }
        benchmark::DoNotOptimize(output.plane(0).data);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(fourCharCode(format)));
    state.SetItemsProcessed(state.iterations() * frameWidth * frameHeight);
}

constexpr int64_t nv12 = static_cast<int64_t>(PixelFormat::yuv420v8);
constexpr int64_t p010 = static_cast<int64_t>(PixelFormat::yuv420v10);
constexpr int64_t p210 = static_cast<int64_t>(PixelFormat::yuv422v10);

BENCHMARK(BM_NightShiftPass)->Arg(p010)->Arg(nv12)->Arg(p210)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPlanes)->Arg(p010)->Arg(nv12)->Arg(p210)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
