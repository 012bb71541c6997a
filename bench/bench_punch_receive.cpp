// The punch socket's receive path on loopback, 1,200-byte "OV" datagrams from
// a saturating sender, beside a bare recvfrom() drain of an equal socket in
// the same run:
//  - bare: one thread, blocking recvfrom() into one buffer, nothing else;
//  - punch: readiness on the I/O threads, one drain per readiness on the
//    socket's queue, classification, the copy handed to the callback.
//  - coordinator: the punch path with the punch coordinator's handler in
//    front of the callback (header parse, hand-over of the same buffer).
// Reported: datagrams per second of each, the punch path's share of the bare
// rate (target: at least 0.8), allocations per datagram on the punch path
// (target: at most 1, the handed-on copy), and the coordinator path's share
// of the punch path (target: at least 0.95, with no allocation added).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/support/LoopbackBlast.h"
#include "core/reachability/HostPunchCoordinator.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "core/wire/PacketHeader.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr size_t datagramBytes = 1200;
constexpr auto blastDuration = 1s;

// What every receiver is fed: a video datagram with a valid packet header.
std::vector<uint8_t> mediaDatagram() {
    std::vector<uint8_t> datagram(datagramBytes, 0x42);
    PacketHeader::make(PacketChannel::video, {}, 0, static_cast<uint16_t>(datagramBytes - PacketHeader::byteSize), 1, 0)
        .store(datagram.data());
    return datagram;
}

class NoInterfaces final : public NetworkInterfaceInspectorInterface {
  public:
    HostAddressesSnapshot currentAllHostAddresses() override { return {}; }
    std::optional<std::string> currentBonjourHostName() override { return std::nullopt; }
};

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

// Blasts `port` and counts what reaches `received` in one measured second.
PunchResult measure(uint16_t port, const std::atomic<uint64_t>& received) {
    Blaster blaster(port, mediaDatagram());
    std::this_thread::sleep_for(100ms);  // past start-up
    const uint64_t before = received.load();
    bench::allocations = 0;
    bench::countingAllocations = true;
    std::this_thread::sleep_for(blastDuration);
    bench::countingAllocations = false;
    const uint64_t counted = received.load() - before;
    return {static_cast<double>(counted) / std::chrono::duration<double>(blastDuration).count(),
            counted == 0 ? 0 : static_cast<double>(bench::allocations.load()) / static_cast<double>(counted)};
}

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
    // The buffers the punch coordinator, the socket's one owner, asks for.
    if (!socket->bind({.port = 0,
                       .sendBufferSize = HostPunchCoordinator::sendBufferSize,
                       .receiveBufferSize = HostPunchCoordinator::receiveBufferSize})) {
        return {};
    }
    const PunchResult result = measure(socket->boundPort(), received);
    socket->close();
    benchmark::DoNotOptimize(bytes);
    return result;
}

// The same socket behind the punch coordinator; signalling and STUN unset.
PunchResult coordinatorRate() {
    ThreadRuntime runtime;
    NetIo io(runtime);
    auto socket = IPv4PunchUDPSocket::make(io, runtime);
    auto http = std::make_shared<CurlHttpClient>(io);
    auto coordinator = HostPunchCoordinator::make(
        runtime, "BENCH", [] { return std::string("c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE="); }, 0,
        {.socket = std::make_shared<IPv4PunchSocketAdapter>(socket),
         .rendezvous = E2EERendezvousClient::make(http, runtime, "", {}),
         .inspector = std::make_shared<NoInterfaces>(),
         .settings = {},
         .primaryInterfaceName = [] { return std::nullopt; }});
    std::atomic<uint64_t> received{0};
    uint64_t bytes = 0;
    coordinator->setOnOrvaneDatagram([&](const PunchDatagram& datagram) {
        bytes += datagram.bytes.size();
        received.fetch_add(1, std::memory_order_relaxed);
    });
    coordinator->start();
    if (coordinator->boundPort() == 0) return {};
    const PunchResult result = measure(coordinator->boundPort(), received);
    coordinator->stop();
    benchmark::DoNotOptimize(bytes);
    return result;
}

void BM_PunchReceiveVersusBareDrain(benchmark::State& state) {
    for (auto _ : state) {
        // Alternating rounds, best of each: a machine shared with other work
        // slows whichever happens to run at the wrong moment.
        double bare = 0;
        PunchResult punch;
        PunchResult coordinator;
        for (int round = 0; round < 3; ++round) {
            bare = std::max(bare, bareRate());
            const PunchResult result = punchRate();
            if (result.rate > punch.rate) punch = result;
            const PunchResult behind = coordinatorRate();
            if (behind.rate > coordinator.rate) coordinator = behind;
        }
        state.counters["bare_per_s"] = bare;
        state.counters["punch_per_s"] = punch.rate;
        state.counters["punch_share_of_bare"] = bare > 0 ? punch.rate / bare : 0;
        state.counters["punch_allocs_per_datagram"] = punch.allocationsPerDatagram;
        state.counters["coordinator_per_s"] = coordinator.rate;
        state.counters["coordinator_share_of_punch"] = punch.rate > 0 ? coordinator.rate / punch.rate : 0;
        state.counters["coordinator_allocs_per_datagram"] = coordinator.allocationsPerDatagram;
    }
}
BENCHMARK(BM_PunchReceiveVersusBareDrain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
