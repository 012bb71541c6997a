// The LAN video pacer on real time beside a bare paced sleeper, in one run, at
// 60 and 120 fps: a 20 Mbit/s stream of P-frames (35 or 18 datagrams of up
// to 1,200 bytes each) for `--seconds=N` (4 by default) sent over loopback
// with one sendto per datagram through the single-UDP closure.
//
// The bare sleeper replays the very due instants the pacer's pairs had
// (shifted to its own start) on a thread of its own: clock_nanosleep with
// TIMER_ABSTIME to each, then the pair's sendto calls. For both it reports how
// late each pair left against its due instant (p50, p99, max) and the
// thread's CPU per second of stream, waiting included. Targets: the pacer's
// CPU at most 2x the sleeper's; p99 lateness at most 150 us on a quiet
// machine and, under load, no worse than the sleeper's.
//
// `--load=N` keeps N threads spinning through both runs (nice 0), to see the
// figures under load. Other work on the machine shows in the figures too:
// note the load average beside them.

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/stream/MacLanVideoPacer.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

constexpr size_t streamBitsPerSecond = 20'000'000;
constexpr size_t datagramBytes = 1200;

uint64_t threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000 + uint64_t(now.tv_nsec);
}

uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000 + uint64_t(now.tv_nsec);
}

// A sink on loopback that is never read: the kernel drops what does not fit,
// which costs the sender nothing.
struct LoopbackSink {
    LoopbackSink() {
        receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
        sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ok = ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    }
    ~LoopbackSink() {
        ::close(sender);
        ::close(receiver);
    }
    bool send(ByteView datagram) const {
        return ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address) >= 0;
    }
    int receiver = -1;
    int sender = -1;
    sockaddr_in address{};
    bool ok = false;
};

struct Pair {
    uint64_t dueNs;
    size_t datagrams;
};

struct Figures {
    std::vector<int64_t> latenessNs;
    double cpuMsPerSecond = 0;
};

void print(const char* what, Figures figures) {
    auto& lateness = figures.latenessNs;
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) {
        return lateness.empty() ? 0.0 : double(lateness[size_t(q * double(lateness.size() - 1))]) / 1000;
    };
    std::printf("  %-14s pairs %6zu  lateness p50 %7.1f us  p99 %7.1f us  max %8.1f us  cpu %6.1f ms/s\n", what,
                lateness.size(), at(0.5), at(0.99), at(1.0), figures.cpuMsPerSecond);
}

// The pacer: frames admitted on their period from this thread; the pacer
// thread's CPU clock is read at each pair, so the last reading holds all of
// its work and waiting.
Figures runPacer(const LoopbackSink& sink, const std::vector<Bytes>& frame, int fps, int seconds,
                 std::vector<Pair>& schedule) {
    std::mutex mutex;
    Figures figures;
    uint64_t firstCpuNs = 0, lastCpuNs = 0;
    ThreadRuntime runtime;
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    pacer.setPairObserver([&](uint64_t due, uint64_t sent, size_t datagrams) {
        std::lock_guard guard(mutex);
        figures.latenessNs.push_back(int64_t(sent) - int64_t(due));
        schedule.push_back({due, datagrams});
        lastCpuNs = threadCpuNs();
        if (firstCpuNs == 0) firstCpuNs = lastCpuNs;
    });
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    const auto started = next;
    for (int index = 0; index < fps * seconds; ++index) {
        pacer.admitFrame({.prepareForWire =
                              [&] {
                                  DatagramBatch batch;
                                  for (const Bytes& d : frame) batch.datagrams.emplace_back(d);
                                  return batch;
                              },
                          .estimatedWireBytes = int64_t(streamBitsPerSecond / 8 / fps + frame.size() * 28),
                          .isKeyframe = index == 0,
                          .fps = fps,
                          .framePeriodMs = 1000.0 / fps,
                          .estimatedDurationMs = 3.5,
                          .rawSend = [&](ByteView datagram) { return sink.send(datagram); }});
        next += period;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pacer.stop();
    const double streamSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The first pair's reading leaves out the thread's start-up.
    figures.cpuMsPerSecond = double(lastCpuNs - firstCpuNs) / 1e6 / streamSeconds;
    return figures;
}

// The bare sleeper: the pacer's due instants, shifted to start 10 ms from now.
Figures runSleeper(const LoopbackSink& sink, const std::vector<Bytes>& frame, const std::vector<Pair>& schedule) {
    Figures figures;
    if (schedule.empty()) return figures;
    std::thread thread([&] {
        const uint64_t shift = monotonicNs() + 10'000'000 - schedule.front().dueNs;
        const uint64_t startCpu = threadCpuNs();
        const uint64_t startNs = monotonicNs();
        size_t next = 0;
        for (const Pair& pair : schedule) {
            const uint64_t due = pair.dueNs + shift;
            const timespec at{.tv_sec = time_t(due / 1'000'000'000), .tv_nsec = long(due % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
            const uint64_t sent = monotonicNs();
            for (size_t i = 0; i < pair.datagrams; ++i) (void)sink.send(frame[(next + i) % frame.size()]);
            next += pair.datagrams;
            figures.latenessNs.push_back(int64_t(sent) - int64_t(due));
        }
        figures.cpuMsPerSecond = double(threadCpuNs() - startCpu) / 1e6 / (double(monotonicNs() - startNs) / 1e9);
    });
    thread.join();
    return figures;
}

int argument(int argc, char** argv, const char* name, int fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::atoi(argv[i] + prefix.size());
    }
    return fallback;
}

int run(int argc, char** argv) {
    const int seconds = std::max(1, argument(argc, argv, "seconds", 4));
    const int load = std::max(0, argument(argc, argv, "load", 0));
    const LoopbackSink sink;
    if (!sink.ok) {
        std::perror("loopback socket");
        return 1;
    }
    std::atomic<bool> loaded{true};
    std::vector<std::thread> spinners;
    for (int i = 0; i < load; ++i) {
        spinners.emplace_back([&] {
            while (loaded.load(std::memory_order_relaxed)) {}
        });
    }
    std::printf("%d s per run, %d spinning threads\n", seconds, load);
    for (const int fps : {60, 120}) {
        const size_t frameBytes = streamBitsPerSecond / 8 / size_t(fps);
        std::vector<Bytes> frame;
        for (size_t at = 0; at < frameBytes; at += datagramBytes) {
            frame.push_back(Bytes(std::min(datagramBytes, frameBytes - at), 0x5A));
        }
        std::vector<Pair> schedule;
        std::printf("%d fps, %zu datagrams a frame\n", fps, frame.size());
        const Figures pacer = runPacer(sink, frame, fps, seconds, schedule);
        const Figures sleeper = runSleeper(sink, frame, schedule);
        print("pacer", pacer);
        print("bare sleeper", sleeper);
        std::printf("  pacer cpu / sleeper cpu: %.2f\n",
                    sleeper.cpuMsPerSecond > 0 ? pacer.cpuMsPerSecond / sleeper.cpuMsPerSecond : 0.0);
    }
    loaded = false;
    for (auto& spinner : spinners) spinner.join();
    return 0;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) { return orvane::run(argc, argv); }
