// Rendering one 2420 × 1668 P010 frame of the default desktop scene (the
// main display with its windows and the moving marker) into a pooled buffer,
// as the simulated capture stream does at up to 120 frames per second, beside
// a memset of the same two planes: the renderer writes each pixel once, so
// the gap between the two is its own cost. Target: at most 2 ms a frame, a
// quarter of the 120 fps period, and no allocation per frame (the counter
// "allocs/frame" counts every operator new inside the timed loop).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench/support/CountingAllocator.h"
#include "bench/support/DesktopFrames.h"
#include "platform/media/FrameRenderer.h"
#include "platform/media/PixelBuffer.h"

namespace orvane {
namespace {

constexpr int frameWidth = 2420, frameHeight = 1668;

void reportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/frame"] = benchmark::Counter(static_cast<double>(bench::allocations.load() - before) /
                                                        static_cast<double>(state.iterations()));
}

void BM_RenderDefaultSceneP010(benchmark::State& state) {
    const RenderScene scene = bench::mainDisplayScene(1.25);
    PixelBuffer buffer(PixelFormat::yuv420v10, frameWidth, frameHeight);
    FrameRenderer renderer;
    renderer.render(scene, buffer);  // the scratch lists grow once
    state.counters["layers"] = static_cast<double>(scene.layers.size());
    const uint64_t before = bench::allocations.load();
    for (auto _ : state) {
        renderer.render(scene, buffer);
        benchmark::DoNotOptimize(buffer.plane(0).data);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_RenderDefaultSceneP010)->Unit(benchmark::kMillisecond);

void BM_MemsetP010Planes(benchmark::State& state) {
    PixelBuffer buffer(PixelFormat::yuv420v10, frameWidth, frameHeight);
    const uint64_t before = bench::allocations.load();
    for (auto _ : state) {
        for (size_t plane = 0; plane < buffer.planeCount(); ++plane) {
            const auto bytes = buffer.planeBytes(plane);
            std::memset(buffer.plane(plane).data, 0x40, bytes.size());
        }
        benchmark::DoNotOptimize(buffer.plane(0).data);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_MemsetP010Planes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
BENCHMARK_MAIN();
