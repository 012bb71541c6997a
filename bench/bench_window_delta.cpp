// The cost of a live window drag on the client's side of the injector:
// inject() of windowDragScale into an open manipulation session, beside a
// bare lock and unlock of the same kind of mutex. Target: at most 3× the
// bare lock, and no allocation per event (the worker is queued once; later
// events only add to the sums under the lock). The worker is not run here:
// its cost is the accessibility writes, which the worker gathers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "host/capture/WindowCatalog.h"
#include "host/input/DesktopInputParts.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/runtime/VirtualRuntime.h"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

// Counts every allocation of the program; the pair below is malloc's, so
// the compiler's new/free pairing check does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace orvane {
namespace {

constexpr int batch = 1024;
constexpr Rect target{0, 0, 1512, 982};

// The host is always multi-threaded, and glibc takes an uncontended lock
// without an atomic instruction while a process has one thread; the bare
// lock is measured with a second thread alive, as the injector's is.
void BM_BareMutex(benchmark::State& state) {
    std::jthread idle([](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::mutex mutex;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            mutex.lock();
            benchmark::DoNotOptimize(sum += 1);
            mutex.unlock();
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_BareMutex);

void BM_InjectWindowDragScale(benchmark::State& state) {
    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    auto catalog = WindowCatalog::create({runtime, std::make_shared<SimulatedScreenCapture>(runtime, desktop.model),
                                          desktop.windowServer, desktop.workspace, desktop.accessibility});
    auto injector = InputInjector::create(inputInjectorParts(runtime, desktop.services, catalog));
    injector->updateCaptureTarget(CaptureMode::physicalDisplay, target, std::nullopt);
    auto semantic = runtime.makeBlockingQueue("bench.semantic");
    auto status = std::make_shared<WindowManipulationStatus>();
    semantic->async([injector, status] { *status = injector->beginWindowManipulation(1); });
    runtime.runUntilIdle();
    if (!status->ok) {
        state.SkipWithError("no window to manipulate in the scene");
        return;
    }
    // Moves back and forth and a small pinch, so that the sums stay bounded.
    const InputEvent events[2] = {InputEvent::windowDragScale(1.5f, -0.5f, 1.001f),
                                  InputEvent::windowDragScale(-1.5f, 0.5f, 0.999f)};
    injector->inject(events[0]);  // queues the one worker
    uint64_t allocated = 0;
    for (auto _ : state) {
        const uint64_t before = allocations.load(std::memory_order_relaxed);
        for (int i = 0; i < batch; ++i) injector->inject(events[i & 1]);
        allocated += allocations.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["allocs_per_event"] =
        static_cast<double>(allocated) / static_cast<double>(state.iterations() * batch);
    injector->endWindowManipulation();
    runtime.runUntilIdle();
}
BENCHMARK(BM_InjectWindowDragScale);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
