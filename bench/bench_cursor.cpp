// The cursor tracker's two paths. The position path runs up to 120 times a
// second and must stay free of image work: one tick with the pointer moving
// (pointer read, normalising, the packet with the cached shape's hash, the
// callback) is measured through the tracker on virtual time, so the figure
// includes the virtual scheduler's own cost. The shape path runs once per
// distinct cursor: the hash (at most 4095 sampled bytes, whatever the size)
// and the PNG encoding at the small and the large budget.

#include <benchmark/benchmark.h>

#include "host/capture/CursorShapeEncoder.h"
#include "host/capture/CursorTracker.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

DesktopScene cursorScene() {
    DesktopScene scene{.hostPid = 100};
    scene.displays = {
        {.displayID = 1, .bounds = {0, 0, 1440, 900}, .mode = {1440, 900, 2880, 1800, 60}, .isMain = true}};
    scene.apps = {{.pid = 100, .bundleID = "com.vardel.orvane.mac"}};
    scene.pointer.location = {720, 450};
    return scene;
}

void BM_CursorPositionTick(benchmark::State& state) {
    VirtualRuntime runtime;
    auto desktop = SimulatedDesktop::make(runtime, cursorScene());
    auto tracker = CursorTracker::create({runtime, desktop.cursor, desktop.windowServer});
    int64_t packets = 0;
    tracker->setOnCursorUpdate([&](const CursorPacket&) { ++packets; });
    tracker->start(120, 1000);
    runtime.advance(std::chrono::milliseconds(100));  // the shape is encoded and sent
    double x = 100;
    for (auto _ : state) {
        x = x > 1300 ? 100 : x + 1;
        desktop.model->warpPointer({x, 450});
        runtime.advance(std::chrono::nanoseconds(8'333'333));
    }
    state.counters["packets/tick"] = benchmark::Counter(static_cast<double>(packets) / state.iterations());
}
BENCHMARK(BM_CursorPositionTick);

void BM_CursorShapeHash(benchmark::State& state) {
    const auto bitmap = builtInCursor(CursorShape::arrow).image->rasterise(static_cast<double>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(CursorShapeEncoder::shapeHash(*bitmap, {5, 4}));
}
BENCHMARK(BM_CursorShapeHash)->Arg(48)->Arg(128);

void BM_CursorShapeEncode(benchmark::State& state) {
    const int64_t budget = state.range(0);
    const auto cursor = builtInCursor(CursorShape::arrow);
    const auto bitmap = cursor.image->rasterise(budget < CursorShapeEncoder::largeBudgetBytes ? 48 : 128);
    size_t bytes = 0;
    uint16_t side = 0;
    for (auto _ : state) {
        auto shape = CursorShapeEncoder::encode(*bitmap, cursor.image->size(), cursor.hotSpot, budget);
        bytes = shape->pngData.size();
        side = shape->width;
    }
    state.counters["png bytes"] = static_cast<double>(bytes);
    state.counters["side px"] = side;
}
BENCHMARK(BM_CursorShapeEncode)->Arg(1000)->Arg(7800)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
