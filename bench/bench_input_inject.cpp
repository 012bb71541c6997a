// The cost of client input through the injector: inject() of absolute moves
// through the injector's queue (ThreadRuntime) to a poster that only counts,
// beside posting the same events directly. Target: at most 3× per event.
// The client keeps sending while the injector works, as a phone does: up to
// four batches may wait, so the figure is the throughput of the two threads
// together.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "host/capture/WindowCatalog.h"
#include "host/input/DesktopInputParts.h"
#include "host/input/SyntheticEvents.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

constexpr int batch = 1024;  // a multiple of the poster's publishing step
constexpr Rect target{0, 0, 1512, 982};

class CountingPoster final : public EventPoster {
  public:
    bool isAvailable() const override { return true; }
    // Publishes its count every 64 posts (and the waiter rounds up), so that
    // the waiting thread does not pull the counter's line across at every post.
    void post(const SystemEvent& event) override {
        benchmark::DoNotOptimize(event.location);
        if (++ownCount_ % 64 == 0) posted.store(ownCount_, std::memory_order_release);
    }
    void warpPointer(Point, bool) override {}
    double secondsSinceLastEvent(SystemEventType) const override { return 0; }

    std::atomic<uint64_t> posted{0};

  private:
    uint64_t ownCount_ = 0;  // the posting thread's own
};

InputInjector::Parts parts(Runtime& runtime, const SimulatedDesktop& desktop, std::shared_ptr<EventPoster> poster,
                           std::shared_ptr<const WindowCatalog> catalog) {
    auto parts = inputInjectorParts(runtime, desktop.services, std::move(catalog));
    parts.poster = std::move(poster);
    return parts;
}

struct Stack {
    ThreadRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    std::shared_ptr<CountingPoster> poster = std::make_shared<CountingPoster>();
    std::shared_ptr<WindowCatalog> catalog =
        WindowCatalog::create({runtime, std::make_shared<SimulatedScreenCapture>(runtime, desktop.model),
                               desktop.windowServer, desktop.workspace, desktop.accessibility});
    std::shared_ptr<InputInjector> injector = InputInjector::create(parts(runtime, desktop, poster, catalog));
};

// Two points 1.5 points apart: every move is a plain move, never a warp.
const InputEvent moves[2] = {InputEvent::mouseMoveAbs(0.5f, 0.5f), InputEvent::mouseMoveAbs(0.501f, 0.5f)};

void BM_InjectThroughQueue(benchmark::State& state) {
    Stack stack;
    stack.injector->updateCaptureTarget(CaptureMode::virtualDisplay, target, std::nullopt);
    constexpr uint64_t backlog = 4 * batch;
    uint64_t injected = 0;
    const auto waitUntilPosted = [&](uint64_t count) {
        while (stack.poster->posted.load(std::memory_order_acquire) < count) std::this_thread::yield();
    };
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) stack.injector->inject(moves[i & 1]);
        injected += batch;
        if (injected > backlog) waitUntilPosted(injected - backlog);
    }
    waitUntilPosted(injected);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_InjectThroughQueue)->UseRealTime();

void BM_DirectPost(benchmark::State& state) {
    Stack stack;
    const Point points[2] = {PointerMapping::mapNormalized(0.5, 0.5, target, CaptureMode::virtualDisplay),
                             PointerMapping::mapNormalized(0.501, 0.5, target, CaptureMode::virtualDisplay)};
    const std::set<uint8_t> noButtons;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            const Point to = points[i & 1];
            const Point from = points[(i + 1) & 1];
            auto event = SyntheticEvents::mouseMove(to, noButtons, to.x - from.x, to.y - from.y);
            SyntheticEvents::tag(event, 0);
            stack.poster->post(event);
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_DirectPost)->UseRealTime();

// The same path on one thread: the injector's queue on virtual time, drained
// after each batch. Its figure is the CPU each event costs, producer and
// queue together, whatever else the machine runs; the threaded figure above
// also pays for the hand-over between cores and for the scheduler.
void BM_InjectOneThread(benchmark::State& state) {
    VirtualRuntime runtime;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    auto poster = std::make_shared<CountingPoster>();
    auto catalog = WindowCatalog::create({runtime, std::make_shared<SimulatedScreenCapture>(runtime, desktop.model),
                                          desktop.windowServer, desktop.workspace, desktop.accessibility});
    auto injector = InputInjector::create(parts(runtime, desktop, poster, catalog));
    injector->updateCaptureTarget(CaptureMode::virtualDisplay, target, std::nullopt);
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) injector->inject(moves[i & 1]);
        runtime.runUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_InjectOneThread);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
