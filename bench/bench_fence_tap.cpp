// The mouse fence's tap handler as the desktop's event thread runs it, on
// physical moves that alternate off and onto the guarded display (each one
// onto it is moved back and warps), beside a pass-through handler that takes
// a lock and reads the event. Target: at most 2× per event, and no
// allocation per event.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "bench/support/CountingAllocator.h"
#include "host/input/PhysicalMouseFence.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/input/support/InputTestDesktop.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

class NullTap final : public EventTap {
  public:
    void invalidate() override {}
    bool isValid() const override { return true; }
    void setEnabled(bool) override {}
    bool isEnabled() const override { return true; }
};

// Hands the handler it is given to the benchmark, which calls it as the
// event thread would.
class CapturingTaps final : public EventTaps {
  public:
    std::shared_ptr<EventTap> createListenOnlyTap(SystemEventMask, std::shared_ptr<SerialQueue>, Handler) override {
        return nullptr;
    }
    std::shared_ptr<EventTap> createSessionTap(SystemEventMask, ModifyingHandler handler) override {
        this->handler = std::move(handler);
        return std::make_shared<NullTap>();
    }
    ModifyingHandler handler;
};

class NullPoster final : public EventPoster {
  public:
    bool isAvailable() const override { return true; }
    void post(const SystemEvent&) override {}
    void warpPointer(Point location, bool) override { benchmark::DoNotOptimize(location); }
    double secondsSinceLastEvent(SystemEventType) const override { return 0; }
};

SystemEvent physicalMove(Point at) {
    SystemEvent event{.type = SystemEventType::mouseMoved, .location = at};
    event.fields.set(event_field::deltaX, 3);
    event.fields.set(event_field::deltaY, 0);
    return event;
}

const SystemEvent moves[2] = {physicalMove({1000, 500}), physicalMove({1930, 500})};

void report(benchmark::State& state, uint64_t allocationsBefore) {
    const auto events = static_cast<double>(state.iterations() * 2);
    state.counters["allocs/event"] =
        static_cast<double>(bench::allocations.load() - allocationsBefore) / (events > 0 ? events : 1);
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_FenceHandler(benchmark::State& state) {
    VirtualRuntime runtime;
    auto desktop = SimulatedDesktop::make(runtime, testing::inputTestScene());
    testing::TemporaryFolder folder;
    auto defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
    (void)defaults->setBool(PhysicalMouseFence::enabledDefaultsKey, true);
    auto taps = std::make_shared<CapturingTaps>();
    auto fence = PhysicalMouseFence::create({.runtime = runtime,
                                             .eventTaps = taps,
                                             .poster = std::make_shared<NullPoster>(),
                                             .cursor = desktop.cursor,
                                             .windowServer = desktop.windowServer,
                                             .accessibility = desktop.accessibility,
                                             .defaults = defaults});
    uint64_t activity = 0;
    fence->setOnPhysicalMouseActivity([&activity] { ++activity; });
    fence->activate(2, std::nullopt);
    runtime.runUntilIdle();
    if (!taps->handler || !fence->isCurrentlyProtecting()) {
        state.SkipWithError("the fence did not start its tap");
        return;
    }
    const auto before = bench::allocations.load();
    for (auto _ : state) {
        for (const auto& move : moves) {
            SystemEvent event = move;
            taps->handler(event);
            benchmark::DoNotOptimize(event.location);
        }
    }
    report(state, before);
    benchmark::DoNotOptimize(activity);
}
BENCHMARK(BM_FenceHandler);

void BM_PassThroughHandler(benchmark::State& state) {
    std::mutex lock;
    int64_t seen = 0;
    EventTaps::ModifyingHandler handler = [&lock, &seen](SystemEvent& event) {
        std::lock_guard guard(lock);
        seen += event.userData() + static_cast<int64_t>(event.location.x);
    };
    const auto before = bench::allocations.load();
    for (auto _ : state) {
        for (const auto& move : moves) {
            SystemEvent event = move;
            handler(event);
            benchmark::DoNotOptimize(event.location);
        }
    }
    report(state, before);
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_PassThroughHandler);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
