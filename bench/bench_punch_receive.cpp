// The punch socket's receive path on loopback, 1,200-byte "OV" datagrams from
// a saturating sender, beside a bare recvfrom() drain of an equal socket in
// the same run:
//  - bare: one thread, blocking recvfrom() into one buffer, nothing else;
//  - punch: readiness on the I/O threads, one drain per readiness on the
//    socket's queue, classification, the copy handed to the callback.
// Reported: datagrams per second of each, the punch path's share of the bare
// rate (target: at least 0.8), and allocations per datagram on the punch path
// (target: at most 1, the handed-on copy).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/support/LoopbackBlast.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr size_t datagramBytes = 1200;
constexpr auto blastDuration = 1s;

// What both receivers are fed: a media datagram ("OV" first).
std::vector<uint8_t> mediaDatagram() {
    std::vector<uint8_t> datagram(datagramBytes, 0x42);
    datagram[0] = 0x4F;
    datagram[1] = 0x56;
    return datagram;
}

// The bare loop: datagrams per second.
double bareRate() {
    PlainSocket receiver(AF_INET);
    timeval timeout{.tv_sec = 0, .tv_usec = 100'000};
    ::setsockopt(receiver.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<uint8_t> buffer(65'536);
    uint64_t received = 0;
    Blaster blaster(receiver.port(), mediaDatagram());
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < blastDuration) {
        if (::recv(receiver.fd, buffer.data(), buffer.size(), 0) > 0) ++received;
    }
    return static_cast<double>(received) / std::chrono::duration<double>(blastDuration).count();
}

struct PunchResult {
    double rate = 0;
    double allocationsPerDatagram = 0;
};

PunchResult punchRate() {
    ThreadRuntime runtime;
    NetIo io(runtime);
    auto socket = IPv4PunchUDPSocket::make(io, runtime);
    std::atomic<uint64_t> received{0};
    uint64_t bytes = 0;
    socket->setOnOrvaneDatagram([&](Bytes datagram, const std::string&, uint16_t, bool) {
        bytes += datagram.size();
        received.fetch_add(1, std::memory_order_relaxed);
    });
    if (!socket->bind({.port = 0, .sendBufferSize = 262'144, .receiveBufferSize = 1 << 22})) return {};
    Blaster blaster(socket->boundPort(), mediaDatagram());
    std::this_thread::sleep_for(100ms);  // past start-up
    const uint64_t before = received.load();
    allocations = 0;
    countingAllocations = true;
    std::this_thread::sleep_for(blastDuration);
    countingAllocations = false;
    const uint64_t counted = received.load() - before;
    socket->close();
    benchmark::DoNotOptimize(bytes);
    return {static_cast<double>(counted) / std::chrono::duration<double>(blastDuration).count(),
            counted == 0 ? 0 : static_cast<double>(allocations.load()) / static_cast<double>(counted)};
}

void BM_PunchReceiveVersusBareDrain(benchmark::State& state) {
    for (auto _ : state) {
        // Alternating rounds, best of each: a machine shared with other work
        // slows whichever happens to run at the wrong moment.
        double bare = 0;
        PunchResult punch;
        for (int round = 0; round < 3; ++round) {
            bare = std::max(bare, bareRate());
            const PunchResult result = punchRate();
            if (result.rate > punch.rate) punch = result;
        }
        state.counters["bare_per_s"] = bare;
        state.counters["punch_per_s"] = punch.rate;
        state.counters["punch_share_of_bare"] = bare > 0 ? punch.rate / bare : 0;
        state.counters["punch_allocs_per_datagram"] = punch.allocationsPerDatagram;
    }
}
BENCHMARK(BM_PunchReceiveVersusBareDrain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
