// The rail's enumeration of 200 windows across 30 apps (some hidden, some
// minimised, some in the strip, some on another space) on real threads,
// beside the bare option-16 window-list query it starts with:
//
// - with the simulated apps answering at once, the enumeration should cost at
//   most 20 times the bare query;
// - behind apps that answer each read after 20–100 µs (a probe of one app then
//   takes 0.5–4.5 ms), the parallel probes should bring it to at most the
//   bare query plus 1.5 times the slowest probe alone, and to at most a
//   quarter of the 30 probes made one after another.
//
// The slowest probe and the sequence are measured here too, so that the
// figures compare on the same machine, and so are the bare waits alone: one
// pre-started thread per app sleeping as many answers as its probe reads,
// with no engine. On a virtual machine a short sleep can cost tens of
// microseconds of CPU, and 30 threads of them queue for the cores; that
// floor is the machine's, not the enumeration's.

#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "bench/support/RailBenchScene.h"
#include "host/rail/RailEnumerationPolicy.h"
#include "host/rail/WindowRailEngine.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/host/rail/support/ForwardingAccessibility.h"

namespace orvane {
namespace {

constexpr int32_t hostPid = bench::railHostPid, firstPid = bench::railFirstPid, appCount = 30, windowCount = 200;

DesktopScene railBenchScene() {
    DesktopScene scene = bench::railAppsScene(appCount);
    for (int32_t app = 3; app < appCount; app += 7) scene.apps[1 + app].isHidden = true;
    for (int window = 0; window < windowCount; ++window) {
        const int32_t app = window % appCount;
        const double offset = (window * 37) % 500;
        SceneWindow scene_window{.number = static_cast<uint32_t>(window + 1),
                                 .ownerPid = firstPid + app,
                                 .bounds = {offset, offset / 2, 600.0 + window % 13, 400.0 + window % 11},
                                 .title = "Document " + std::to_string(window)};
        switch ((window / appCount) % 6) {
            case 1: scene_window.isMinimised = true; break;
            case 2: scene_window.space = 2; break;
            case 3: scene_window.bounds = {10, 100.0 + 110 * (window % 7), 160, 100}; break;  // the strip
            default: break;
        }
        scene.windows.push_back(scene_window);
    }
    return scene;
}

// Answers every read of app k after 20 + 80·k/29 µs, as a real app busy
// with its own work would.
class SlowAccessibility final : public test::ForwardingAccessibility {
  public:
    using ForwardingAccessibility::ForwardingAccessibility;

    std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(
        const AccessibilityElement& element, std::string_view attribute) const override {
        wait(element.pid);
        return ForwardingAccessibility::copyAttributeValue(element, attribute);
    }

    static std::chrono::microseconds latency(int32_t pid) {
        return std::chrono::microseconds(20 + 80 * (pid - firstPid) / (appCount - 1));
    }

    // Reads answered per app since the last reset, for the bare waits.
    static std::array<std::atomic<int>, appCount>& reads() {
        static std::array<std::atomic<int>, appCount> counts{};
        return counts;
    }

    static void wait(int32_t pid) {
        if (pid < firstPid) return;
        if (pid < firstPid + appCount) reads()[static_cast<size_t>(pid - firstPid)].fetch_add(1);
        // A tight timer slack, so that a 20 µs answer is not a 70 µs one.
        prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
        std::this_thread::sleep_for(latency(pid));
    }
};

struct RailBench {
    explicit RailBench(bool slow)
        : desktop(SimulatedDesktop::make(runtime, railBenchScene())),
          accessibility(slow
                            ? std::shared_ptr<Accessibility>(std::make_shared<SlowAccessibility>(desktop.accessibility))
                            : std::shared_ptr<Accessibility>(desktop.accessibility)),
          engine(WindowRailEngine::make({.runtime = runtime,
                                         .windowServer = desktop.windowServer,
                                         .workspace = desktop.workspace,
                                         .accessibility = accessibility})) {}

    std::vector<int32_t> candidatePids() const {
        const auto list = desktop.windowServer->windowList({.onScreenOnly = false, .excludeDesktopElements = true});
        const auto scan = RailEnumerationPolicy::scanWindowList(*list, hostPid);
        const auto apps = desktop.workspace->runningApplications();
        std::vector<int32_t> pids;
        for (const auto& candidate : RailEnumerationPolicy::candidateApps(apps, hostPid, scan)) {
            pids.push_back(candidate.pid);
        }
        return pids;
    }

    ThreadRuntime runtime;
    SimulatedDesktop desktop;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<WindowRailEngine> engine;
};

void BM_BareAllSpacesWindowList(benchmark::State& state) {
    RailBench bench(false);
    for (auto _ : state) {
        auto list = bench.desktop.windowServer->windowList({.onScreenOnly = false, .excludeDesktopElements = true});
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_BareAllSpacesWindowList)->Unit(benchmark::kMicrosecond);

void BM_EnumerationImmediateAnswers(benchmark::State& state) {
    RailBench bench(false);
    size_t items = 0;
    for (auto _ : state) items = bench.engine->enumerateRealRailWindowsWithCGIDs().items.size();
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_EnumerationImmediateAnswers)->Unit(benchmark::kMicrosecond);

void BM_EnumerationSlowApps(benchmark::State& state) {
    RailBench bench(true);
    size_t items = 0;
    for (auto _ : state) items = bench.engine->enumerateRealRailWindowsWithCGIDs().items.size();
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_EnumerationSlowApps)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The waits of one slow enumeration and nothing else: each app's reads slept
// on a thread of its own, all started together, the call ending with the
// last.
void BM_BareParallelWaits(benchmark::State& state) {
    std::vector<std::pair<int32_t, int>> waits;
    {
        RailBench bench(true);
        for (auto& count : SlowAccessibility::reads()) count = 0;
        (void)bench.engine->enumerateRealRailWindowsWithCGIDs();
        for (int32_t app = 0; app < appCount; ++app) {
            const int count = SlowAccessibility::reads()[static_cast<size_t>(app)].load();
            if (count > 0) waits.emplace_back(firstPid + app, count);
        }
    }
    std::atomic<bool> done{false};
    std::barrier<> sync(static_cast<std::ptrdiff_t>(waits.size() + 1));
    std::vector<std::jthread> threads;
    for (const auto& [pid, count] : waits) {
        threads.emplace_back([&, pid, count] {
            while (true) {
                sync.arrive_and_wait();  // start
                if (done) return;
                for (int read = 0; read < count; ++read) SlowAccessibility::wait(pid);
                sync.arrive_and_wait();  // finish
            }
        });
    }
    int reads = 0;
    for (const auto& wait : waits) reads += wait.second;
    for (auto _ : state) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
    }
    done = true;
    sync.arrive_and_wait();
    state.counters["apps"] = static_cast<double>(waits.size());
    state.counters["reads"] = reads;
}
BENCHMARK(BM_BareParallelWaits)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SlowestProbeAlone(benchmark::State& state) {
    RailBench bench(true);
    const auto pids = bench.candidatePids();
    // The app that answers slowest, weighed by how many windows it shows.
    int32_t slowest = pids.front();
    double worst = 0;
    for (int32_t pid : pids) {
        const auto probes = bench.engine->probes().probeAXWindows(pid, RailWindowProbes::probeTimeout);
        const double cost = static_cast<double>(3 + 6 * probes.size()) * SlowAccessibility::latency(pid).count();
        if (cost > worst) {
            worst = cost;
            slowest = pid;
        }
    }
    for (auto _ : state) {
        auto probes = bench.engine->probes().probeAXWindows(slowest, RailWindowProbes::probeTimeout);
        benchmark::DoNotOptimize(probes);
    }
    state.counters["pid"] = slowest;
}
BENCHMARK(BM_SlowestProbeAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProbesInSequence(benchmark::State& state) {
    RailBench bench(state.range(0) != 0);
    const auto pids = bench.candidatePids();
    for (auto _ : state) {
        for (int32_t pid : pids) {
            auto probes = bench.engine->probes().probeAXWindows(pid, RailWindowProbes::probeTimeout);
            benchmark::DoNotOptimize(probes);
        }
    }
    state.counters["apps"] = static_cast<double>(pids.size());
}
// 0: immediate answers, 1: slow apps.
BENCHMARK(BM_ProbesInSequence)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
