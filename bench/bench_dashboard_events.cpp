// The dashboard's cost of a model change and its latency to an open stream.
//
// BM_ModelChangeToDocuments/<lines>: one published change of the host model
// (a permission flag flips) and the presenter's rebuild of the page's
// documents, on virtual time, with 20 or 2000 log lines held. The documents
// carry the log's count, not its lines, and the log is mirrored by its new
// lines only, so the two cost the same (target: the 2000-line case within
// 1.2× of the 20-line case).
//
// BM_ChangeToStream: a real server on loopback (ThreadRuntime), one open
// stream read by a plain socket, and a log line appended on the main queue
// every millisecond for two seconds; reported: the time from the append's
// posting to the line's arrival at the reader, p50 and p99 (target: p99 at
// most 20 ms).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/app/HostViewModel.h"
#include "host/capture/SimulatedDesktopParts.h"
#include "host/capture/WindowCatalog.h"
#include "host/catalog/AppCatalog.h"
#include "host/dashboard/DashboardDesktopActions.h"
#include "host/dashboard/DashboardPresenter.h"
#include "host/dashboard/DashboardServer.h"
#include "host/input/DesktopInputParts.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/store/AppFolders.h"
#include "tests/host/app/support/FakeServerControl.h"
#include "tests/host/app/support/SeatPartsUnder.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

// The host model over the simulated desktop, a recording server and a seat
// bridge on an in-memory network, with its dashboard's presenter and feed;
// built on the runtime's main queue.
struct DashboardStack {
    explicit DashboardStack(Runtime& runtime)
        : desktop(SimulatedDesktop::make(runtime, defaultDesktopScene())),
          folders(AppFolders::underRoot(folder.path())),
          defaults(std::make_shared<UserDefaults>(folders.defaultsFile())) {
        displays = VirtualDisplayManager::create(virtualDisplayManagerParts(runtime, desktop.services));
        model = HostViewModel::create({
            .runtime = runtime,
            .server = std::make_shared<testing::FakeServerControl>(),
            .isolatedSeatManager = nullptr,
            .physicalMouseFence = PhysicalMouseFence::create(mouseFenceParts(runtime, desktop.services, defaults)),
            .audioMuteGuard =
                HostAudioMuteGuard::create({.runtime = runtime, .audio = desktop.audioHardware, .defaults = defaults}),
            .nightShiftFilter = NightShiftColorFilter::create(
                {.runtime = runtime, .defaults = defaults, .statusSource = desktop.nightShift}),
            .appCatalog = AppCatalog::create(
                {.runtime = runtime,
                 .userDefaults = defaults,
                 .dataFolder = folders.dataFolder(),
                 .windowCatalog = WindowCatalog::create(
                     {.runtime = runtime,
                      .screenCapture = std::make_shared<SimulatedScreenCapture>(runtime, desktop.model),
                      .windowServer = desktop.windowServer,
                      .workspace = desktop.workspace,
                      .accessibility = desktop.accessibility}),
                 .windowServer = desktop.windowServer,
                 .workspace = desktop.workspace,
                 .accessibility = desktop.accessibility,
                 .launcher = desktop.launcher}),
            .virtualDisplayManager = displays,
            .userDefaults = defaults,
            .log = std::make_shared<HostLog>(HostLog::Options{.now = [] { return std::chrono::system_clock::now(); }}),
            .screenRecordingPermission = [this] { return permission; },
            .accessibilityPermission = [] { return false; },
            .isolatedSeat = testing::seatPartsUnder(folder.path(), runtime, network, desktop),
        });
        presenter = DashboardPresenter::create(
            {.runtime = runtime,
             .model = model,
             .desktop = std::make_shared<ProgramDesktopActions>(ProgramDesktopActions::Hooks{}),
             .feed = feed,
             .virtualDisplayAvailable = [] { return true; }});
        presenter->pageOpened("bench");
    }

    InMemoryNetwork network;
    testing::TemporaryFolder folder;
    SimulatedDesktop desktop;
    AppFolders folders;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<VirtualDisplayManager> displays;
    std::shared_ptr<HostViewModel> model;
    std::shared_ptr<DashboardFeed> feed = std::make_shared<DashboardFeed>();
    std::shared_ptr<DashboardPresenter> presenter;
    bool permission = false;
};

void BM_ModelChangeToDocuments(benchmark::State& state) {
    VirtualRuntime runtime;
    std::unique_ptr<DashboardStack> stack;
    runtime.mainQueue()->async([&] {
        stack = std::make_unique<DashboardStack>(runtime);
        stack->model->clearLogs();
        for (int64_t i = 0; i < state.range(0); ++i)
            stack->model->appendLog("[Bench] a line of the host log " + std::to_string(i));
    });
    runtime.runUntilIdle();
    for (auto _ : state) {
        runtime.mainQueue()->async([&] {
            stack->permission = !stack->permission;
            stack->model->refreshPermissions();
        });
        runtime.runUntilIdle();
    }
    runtime.mainQueue()->async([&] { stack.reset(); });
    runtime.runUntilIdle();
}
BENCHMARK(BM_ModelChangeToDocuments)->Arg(20)->Arg(2000);

int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string request(int fd, const std::string& text, bool untilClose) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
        if (!untilClose && answer.find("\r\n\r\n") != std::string::npos) break;
    }
    return answer;
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_ChangeToStream(benchmark::State& state) {
    ThreadRuntime runtime;
    std::unique_ptr<DashboardStack> stack;
    runtime.mainQueue()->sync([&] { stack = std::make_unique<DashboardStack>(runtime); });
    auto started = DashboardServer::start(runtime, stack->presenter, stack->feed, {.port = 0});
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    auto& server = **started;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const std::string url = server.issueLoginURL();
    const std::string login = url.substr(url.find("/login"));
    int fd = connectLoopback(server.port());
    const std::string answer = request(fd, "GET " + login + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", true);
    ::close(fd);
    const size_t at = answer.find("orvane_dashboard=");
    const std::string cookie = answer.substr(at, answer.find(';', at) - at);

    fd = connectLoopback(server.port());
    const std::string open = "GET /api/events?page=bench HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\n\r\n";
    (void)::send(fd, open.data(), open.size(), MSG_NOSIGNAL);

    std::vector<double> latenciesMs;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        std::string pending;
        char buffer[65536];
        while (reading.load()) {
            pollfd poll{fd, POLLIN, 0};
            if (::poll(&poll, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            const int64_t now = steadyNs();
            pending.append(buffer, static_cast<size_t>(got));
            size_t end;
            while ((end = pending.find("\n\n")) != std::string::npos) {
                const std::string event = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (event.find("event: log") == std::string::npos) continue;
                for (size_t mark = event.find("t="); mark != std::string::npos; mark = event.find("t=", mark + 2)) {
                    const int64_t sent = std::strtoll(event.c_str() + mark + 2, nullptr, 10);
                    if (sent > 0) latenciesMs.push_back(static_cast<double>(now - sent) / 1e6);
                }
            }
        }
    });

    for (auto _ : state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        auto next = std::chrono::steady_clock::now();
        while (next < until) {
            runtime.mainQueue()->async([model = stack->model] { model->appendLog("t=" + std::to_string(steadyNs())); });
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    reading = false;
    reader.join();
    ::close(fd);
    server.stop();
    runtime.mainQueue()->sync([&] { stack.reset(); });

    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto percentile = [&](double p) {
        if (latenciesMs.empty()) return -1.0;
        return latenciesMs[std::min(latenciesMs.size() - 1, static_cast<size_t>(p * latenciesMs.size()))];
    };
    state.counters["lines"] = static_cast<double>(latenciesMs.size());
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_ms"] = latenciesMs.empty() ? -1 : latenciesMs.back();
}
BENCHMARK(BM_ChangeToStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
