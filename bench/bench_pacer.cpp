// The LAN video pacer on real time: a 60 fps, 20 Mbit/s stream of P-frames
// (41,667 bytes, 35 datagrams each) for 5 s, sent over loopback with one
// sendto per datagram through the single-UDP closure. Reports how late each
// pair leaves against its due instant (p50, p99, max) and the pacer thread's
// CPU per second of stream, split into the wait for due instants (sleeping
// and yielding) and the work (preparing and sending).
//
// Run alone on a quiet machine: lateness measures the scheduler as much as
// the pacer.

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "host/stream/MacLanVideoPacer.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

constexpr int fps = 60;
constexpr int seconds = 5;
constexpr size_t frameBytes = 20'000'000 / 8 / fps;
constexpr size_t datagramBytes = 1200;

uint64_t threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000 + uint64_t(now.tv_nsec);
}

struct Measured {
    std::mutex mutex;
    std::vector<int64_t> latenessNs;
    uint64_t workCpuNs = 0;  // inside prepareForWire and the sends
    uint64_t lastThreadCpuNs = 0;
};

int run() {
    // A receiver on loopback that is never read: the kernel drops what does
    // not fit, which costs the sender nothing.
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("loopback socket");
        return 1;
    }
    Measured measured;
    auto rawSend = [&](ByteView datagram) {
        const uint64_t start = threadCpuNs();
        const bool sent = ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                                   sizeof address) >= 0;
        measured.workCpuNs += threadCpuNs() - start;
        return sent;
    };
    auto datagrams = std::make_shared<std::vector<Bytes>>();
    for (size_t at = 0; at < frameBytes; at += datagramBytes) {
        datagrams->push_back(Bytes(std::min(datagramBytes, frameBytes - at), 0x5A));
    }
    ThreadRuntime runtime;
    MacLanVideoPacer pacer(runtime, VideoPacerParams::lan());
    pacer.setPairObserver([&](uint64_t due, uint64_t sent, size_t) {
        std::lock_guard guard(measured.mutex);
        measured.latenessNs.push_back(int64_t(sent) - int64_t(due));
        measured.lastThreadCpuNs = threadCpuNs();
    });
    const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; frame < fps * seconds; ++frame) {
        pacer.admitFrame({.prepareForWire =
                              [&, datagrams] {
                                  const uint64_t start = threadCpuNs();
                                  DatagramBatch batch;
                                  for (const Bytes& d : *datagrams) batch.datagrams.emplace_back(d);
                                  batch.owners.push_back(datagrams);
                                  measured.workCpuNs += threadCpuNs() - start;
                                  return batch;
                              },
                          .estimatedWireBytes = int64_t(frameBytes + datagrams->size() * 28),
                          .isKeyframe = frame == 0,
                          .fps = fps,
                          .framePeriodMs = 1000.0 / fps,
                          .estimatedDurationMs = 3.5,
                          .rawSend = rawSend});
        next += period;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pacer.stop();
    ::close(sender);
    ::close(receiver);

    std::vector<int64_t> lateness = measured.latenessNs;
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) { return double(lateness[size_t(q * double(lateness.size() - 1))]) / 1000; };
    const double totalCpuMs = double(measured.lastThreadCpuNs) / 1e6;
    const double workCpuMs = double(measured.workCpuNs) / 1e6;
    std::printf("pairs %zu  lateness p50 %.1f us  p99 %.1f us  max %.1f us  (min %.1f us)\n", lateness.size(), at(0.5),
                at(0.99), at(1.0), at(0.0));
    std::printf("pacer cpu per second: %.1f ms total, %.1f ms waiting, %.1f ms preparing and sending\n",
                totalCpuMs / seconds, (totalCpuMs - workCpuMs) / seconds, workCpuMs / seconds);
    return 0;
}

}  // namespace
}  // namespace orvane

int main() { return orvane::run(); }
