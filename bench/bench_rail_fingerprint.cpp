// The rail's topology fingerprint over 200 on-screen windows, beside the bare
// on-screen window-list query (option 17) it reads. A session computes it
// every 600 ms; the target is at most 1 µs per window, list included.

#include <benchmark/benchmark.h>

#include "bench/support/RailBenchScene.h"
#include "host/rail/WindowRailEngine.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

constexpr int32_t firstPid = bench::railFirstPid, appCount = 20, windowCount = 200;

DesktopScene fingerprintScene() {
    DesktopScene scene = bench::railAppsScene(appCount);
    for (int window = 0; window < windowCount; ++window) {
        const double offset = (window * 37) % 500;
        scene.windows.push_back({.number = static_cast<uint32_t>(window + 1),
                                 .ownerPid = firstPid + window % appCount,
                                 .bounds = {offset, offset / 2, 600, 400},
                                 .title = "Document " + std::to_string(window)});
    }
    return scene;
}

struct FingerprintBench {
    FingerprintBench()
        : desktop(SimulatedDesktop::make(runtime, fingerprintScene())),
          engine(WindowRailEngine::make({.runtime = runtime,
                                         .windowServer = desktop.windowServer,
                                         .workspace = desktop.workspace,
                                         .accessibility = desktop.accessibility})) {}
    ThreadRuntime runtime;
    SimulatedDesktop desktop;
    std::shared_ptr<WindowRailEngine> engine;
};

void BM_BareOnScreenWindowList(benchmark::State& state) {
    FingerprintBench bench;
    for (auto _ : state) {
        auto list = bench.desktop.windowServer->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
        benchmark::DoNotOptimize(list);
    }
    state.counters["perWindow"] =
        benchmark::Counter(windowCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareOnScreenWindowList)->Unit(benchmark::kMicrosecond);

void BM_TopologyFingerprint(benchmark::State& state) {
    FingerprintBench bench;
    for (auto _ : state) benchmark::DoNotOptimize(bench.engine->lightweightTopologyFingerprint());
    state.counters["perWindow"] =
        benchmark::Counter(windowCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TopologyFingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
