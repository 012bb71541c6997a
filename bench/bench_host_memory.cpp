// What a long-running host keeps of the memory its sessions used: the Release
// orvane-host as a child process on loopback test ports, then 10 H.264
// sessions and 3 HEVC sessions one after another, each a phone from the
// printed pairing link (the end-to-end test client) that streams the main
// display for `--stream-seconds=N` (3 by default) and hangs up. Each session
// is over once the host logs its end; the next one starts after that.
//
// RSS is read from /proc at idle (after the start settles), after the H.264
// sessions and after the HEVC ones, each time once `--settle-seconds=S` (5 by
// default) have passed since the last session ended, so that an allocator
// that gives memory back on a timer is read after it did. The goal is at most
// idle + 96 MiB after all 13 ("overIdleMiB"); the peak (VmHWM) is shown
// beside it. `--host-env=NAME=value` (repeatable) sets an environment entry
// of the host only, to compare allocator settings on one build.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/OptionsBenchmarkMain.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

struct MemoryBenchOptions {
    std::chrono::milliseconds streamTime{3000};
    std::chrono::milliseconds settleTime{5000};
    std::vector<std::string> hostEnvironment;
};

MemoryBenchOptions benchOptions;

// One field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long statusKiB(pid_t pid, std::string_view name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

double mebibytes(long kib) { return static_cast<double>(kib) / 1024.0; }

// How many sessions the host has logged as ended.
size_t endedSessions(const std::filesystem::path& log) {
    constexpr std::string_view endLine = "客户端已断开: ";
    const std::string text = testing::readText(log);
    size_t count = 0;
    for (size_t at = text.find(endLine); at != std::string::npos; at = text.find(endLine, at + endLine.size())) {
        ++count;
    }
    return count;
}

// One phone streams the main display in `codec`, then hangs up; false when
// it got no frame or the host did not log the session's end.
bool streamOneSession(testing::HostProcess& host, const std::string& link, const testing::HostProcess::Ports& ports,
                      const std::filesystem::path& log, VideoCodecType codec, size_t ended) {
    {
        auto phone = e2e::connectPairedPhone(
            link, ports,
            {.deviceName = "Bench iPhone",
             .capabilities = {.deviceClass = ClientDeviceClass::iPhone,
                              .screenWidthPx = 1179,
                              .screenHeightPx = 2556,
                              .scaleFactor = 3,
                              .maxRefreshRate = 60,
                              .supportedCodecs = {VideoCodecType::h264High, VideoCodecType::hevcMain},
                              .supportsControlAEAD = true}});
        if (!phone) {
            std::fprintf(stderr, "bench_host_memory: %s\n%s\n", phone.error().c_str(), host.errorOutput().c_str());
            return false;
        }
        StreamConfig config = phone->welcome.negotiatedConfig;
        config.mode = CaptureMode::physicalDisplay;
        config.codec = codec;
        config.fps = 30;
        if (!phone->control.send(ControlMessage::StartStream{.config = config})) return false;
        // A busy machine may take seconds over an encoder's first frame; the
        // stream's time counts from there.
        const auto& crypto = *phone->control.sessionCrypto();
        const auto first = phone->media.receive(crypto, 1, 0, 0, testing::hostStartTimeout);
        const auto got = phone->media.receive(crypto, 100000, 0, 0, benchOptions.streamTime);
        if (first.frames.empty() || got.frames.empty()) {
            std::fprintf(stderr, "bench_host_memory: no frame in %s\n", std::string(displayName(codec)).c_str());
            return false;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (endedSessions(log) <= ended) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void BM_HostMemoryAfterSessions(benchmark::State& state) {
    for (auto _ : state) {
        testing::TemporaryFolder root;
        const auto ports = testing::HostProcess::Ports::freeOnLoopback();
        auto arguments = testing::HostProcess::testArguments(ports);
        testing::HostProcess host(root.path(), arguments, benchOptions.hostEnvironment);
        const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
        if (link.empty()) return state.SkipWithError("the host did not start");
        const auto log = root / "state" / "OrvaneHost" / "host.log";
        std::this_thread::sleep_for(benchOptions.settleTime);
        const long idleKiB = statusKiB(host.pid(), "VmRSS");

        struct Run {
            VideoCodecType codec;
            int sessions;
            long settledKiB = 0;
        };
        Run runs[] = {{VideoCodecType::h264High, 10}, {VideoCodecType::hevcMain, 3}};
        size_t ended = 0;
        for (auto& run : runs) {
            for (int session = 0; session < run.sessions; ++session, ++ended) {
                if (!streamOneSession(host, link, ports, log, run.codec, ended)) {
                    return state.SkipWithError("a session failed");
                }
            }
            std::this_thread::sleep_for(benchOptions.settleTime);
            run.settledKiB = statusKiB(host.pid(), "VmRSS");
        }
        const long peakKiB = statusKiB(host.pid(), "VmHWM");
        host.signalAndWait(SIGTERM, 10s);

        const double overIdle = mebibytes(runs[1].settledKiB - idleKiB);
        state.counters["idleMiB"] = mebibytes(idleKiB);
        state.counters["afterH264MiB"] = mebibytes(runs[0].settledKiB);
        state.counters["afterHevcMiB"] = mebibytes(runs[1].settledKiB);
        state.counters["peakMiB"] = mebibytes(peakKiB);
        state.counters["overIdleMiB"] = overIdle;
        state.counters["withinGoal"] = overIdle <= 96.0 ? 1 : 0;
    }
}

BENCHMARK(BM_HostMemoryAfterSessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orvane

// The options above (see the top of the file).
int main(int argc, char** argv) {
    auto& options = orvane::benchOptions;
    return orvane::bench::runWithOptions(argc, argv, [&options](std::string_view argument) {
        const auto seconds = [&](size_t prefix) { return std::chrono::seconds(std::atoi(argument.data() + prefix)); };
        if (argument.starts_with("--stream-seconds=")) {
            options.streamTime = seconds(17);
        } else if (argument.starts_with("--settle-seconds=")) {
            options.settleTime = seconds(17);
        } else if (argument.starts_with("--host-env=")) {
            options.hostEnvironment.emplace_back(argument.substr(11));
        } else {
            return false;
        }
        return true;
    });
}
