// The UDP media path of the network layer on loopback, 1,200-byte datagrams,
// each beside the plain system loop it wraps:
//  - sending: UdpFlow::send against sendto() on an equal socket, with the
//    allocations a send makes counted (there must be none), and
//    UdpFlow::sendBatch of pairs (as the video pacer sends them) against a
//    sendmmsg() of the same pairs;
//  - ingress: datagrams from a blasting sender through the listener's reader,
//    flow table and queue hand-off to a receive handler that does what the
//    server's routing does per datagram (one lock, one table stamp), against
//    a plain blocking recv() loop fed the same way.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "bench/support/LoopbackBlast.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr size_t datagramBytes = 1200;
constexpr auto blastDuration = 1s;

void BM_SendtoVersusUdpFlowSend(benchmark::State& state) {
    ThreadRuntime runtime;
    NetIo io(runtime);
    auto queue = runtime.makeQueue("bench.udp");
    auto listener = *io.makeUdpListener({.port = 0});
    std::promise<std::shared_ptr<UdpFlow>> announced;
    listener->setNewFlowHandler([&](std::shared_ptr<UdpFlow> flow) { announced.set_value(flow); });
    listener->start(queue);
    PlainSocket sink(AF_INET);  // the flow's peer; its buffer fills and the rest is dropped
    const sockaddr_in toListener = PlainSocket::to(listener->boundPort());
    ::sendto(sink.fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&toListener), sizeof toListener);
    auto flow = announced.get_future().get();
    flow->start(queue);

    PlainSocket raw(AF_INET6);  // like the listener: dual-stack, sending to a mapped address
    sockaddr_in6 toSink{};
    toSink.sin6_family = AF_INET6;
    toSink.sin6_port = htons(sink.port());
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &toSink.sin6_addr);
    const Bytes datagram(datagramBytes, 0x42);

    // Rounds alternate between the two, and the best round of each counts, so
    // that neither side pays alone for what the rest of the machine does.
    auto rate = [&](auto send) {
        const auto started = std::chrono::steady_clock::now();
        uint64_t count = 0;
        while (std::chrono::steady_clock::now() - started < 200ms) {
            for (int i = 0; i < 256; ++i) send();
            count += 256;
        }
        return static_cast<double>(count) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    auto sendto = [&] {
        ::sendto(raw.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&toSink),
                 sizeof toSink);
    };
    uint64_t sends = 0;
    auto flowSend = [&] {
        (void)flow->send(datagram);
        ++sends;
    };
    std::array<iovec, 2> pieces{};
    std::array<mmsghdr, 2> messages{};
    auto sendmmsgPair = [&] {
        for (size_t k = 0; k < 2; ++k) {
            pieces[k] = {const_cast<uint8_t*>(datagram.data()), datagram.size()};
            messages[k] = {};
            messages[k].msg_hdr.msg_name = &toSink;
            messages[k].msg_hdr.msg_namelen = sizeof toSink;
            messages[k].msg_hdr.msg_iov = &pieces[k];
            messages[k].msg_hdr.msg_iovlen = 1;
        }
        (void)::sendmmsg(raw.fd, messages.data(), 2, 0);
    };
    const std::array<ByteView, 2> pair{datagram, datagram};
    auto flowPair = [&] { (void)flow->sendBatch(pair); };
    for (auto _ : state) {
        double rawRate = 0;
        double flowRate = 0;
        double rawPairRate = 0;
        double flowPairRate = 0;
        bench::allocations = 0;
        for (int round = 0; round < 5; ++round) {
            rawRate = std::max(rawRate, rate(sendto));
            bench::countingAllocations = true;
            flowRate = std::max(flowRate, rate(flowSend));
            bench::countingAllocations = false;
            rawPairRate = std::max(rawPairRate, rate(sendmmsgPair));
            flowPairRate = std::max(flowPairRate, rate(flowPair));
        }
        state.counters["sendmmsg_pairs_per_s"] = rawPairRate;
        state.counters["flow_batch_pairs_per_s"] = flowPairRate;
        state.counters["pair_ratio"] = flowPairRate / rawPairRate;
        state.counters["sendto_per_s"] = rawRate;
        state.counters["flow_send_per_s"] = flowRate;
        state.counters["ratio"] = flowRate / rawRate;
        state.counters["allocs_per_send"] = static_cast<double>(bench::allocations) / static_cast<double>(sends);
    }
    flow->cancel();
    listener->cancel();
}
BENCHMARK(BM_SendtoVersusUdpFlowSend)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the server's routing does per datagram before it hands it on.
struct RoutingStamp {
    std::mutex lock;
    std::unordered_map<const void*, std::chrono::nanoseconds> lastSeen;
    uint64_t routed = 0;

    void stamp(const void* flow) {
        std::lock_guard guard(lock);
        lastSeen[flow] = std::chrono::steady_clock::now().time_since_epoch();
        ++routed;
    }
};

void BM_RawReceiveVersusIngressToRouting(benchmark::State& state) {
    for (auto _ : state) {
        double rawRate = 0;
        {
            PlainSocket receiver(AF_INET6);
            const timeval timeout{0, 100'000};
            ::setsockopt(receiver.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            Blaster blaster(receiver.port(), Bytes(datagramBytes, 0x42));
            uint8_t buffer[65536];
            uint64_t received = 0;
            const auto started = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - started < blastDuration) {
                if (::recv(receiver.fd, buffer, sizeof buffer, 0) > 0) ++received;
            }
            rawRate = static_cast<double>(received) /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        double ingressRate = 0;
        {
            ThreadRuntime runtime;
            NetIo io(runtime);
            auto ingress = runtime.makeQueue("bench.udprecv");
            auto listener = *io.makeUdpListener({.port = 0});
            RoutingStamp routing;
            std::vector<std::shared_ptr<UdpFlow>> flows;
            listener->setNewFlowHandler([&](std::shared_ptr<UdpFlow> flow) {
                const UdpFlow* key = flow.get();
                flow->setReceiveHandler([&routing, key](ByteView) { routing.stamp(key); });
                flow->start(ingress);
                flows.push_back(std::move(flow));
            });
            listener->start(ingress);
            uint64_t before = 0;
            std::chrono::steady_clock::time_point started;
            {
                Blaster blaster(listener->boundPort(), Bytes(datagramBytes, 0x42));
                std::this_thread::sleep_for(50ms);  // the flow is made and taken
                before = ingress->sync([&] { return routing.routed; });
                started = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(blastDuration);
            }
            const uint64_t after = ingress->sync([&] { return routing.routed; });
            ingressRate = static_cast<double>(after - before) /
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            listener->cancel();
            ingress->sync([&] {
                for (auto& flow : flows) flow->cancel();
            });
        }
        state.counters["raw_recv_per_s"] = rawRate;
        state.counters["ingress_per_s"] = ingressRate;
        state.counters["ratio"] = ingressRate / rawRate;
    }
}
BENCHMARK(BM_RawReceiveVersusIngressToRouting)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
