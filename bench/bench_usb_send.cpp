// Whole video frames down the USB channel: USBMuxChannel::sendVideoFrame of
// 1.5 MB and 50 kB envelopes through a Unix socketpair with 4 MiB buffers,
// beside a plain write loop of the same frame header and envelope on an
// equal pair. A reader thread drains the far end in both, and both keep two
// frames in flight, as a streaming sender does. The channel must
// reach at least 0.8 of the plain loop, and never copy an envelope: every
// allocation of at least the envelope's size during the timed sends is
// counted in "envelopeCopies", which must stay 0.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "bench/support/CountingAllocator.h"
#include "host/server/USBMuxChannel.h"
#include "platform/net/AsioStreamConnection.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int socketBufferBytes = 4 << 20;
// Frames a sender keeps queued; the channel's own limit for delta frames is 2.
constexpr uint64_t inFlightFrames = 2;

// A connected Unix stream pair with 4 MiB buffers, and a thread that reads
// the far end and counts what it got.
struct DrainedPair {
    DrainedPair() {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        for (int fd : fds) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socketBufferBytes, sizeof socketBufferBytes);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socketBufferBytes, sizeof socketBufferBytes);
        }
        reader = std::thread([this] {
            std::vector<char> chunk(262'144);
            while (true) {
                const ssize_t count = ::read(fds[1], chunk.data(), chunk.size());
                if (count <= 0) return;
                received.fetch_add(static_cast<uint64_t>(count), std::memory_order_release);
            }
        });
    }
    ~DrainedPair() {
        if (fds[0] >= 0) ::shutdown(fds[0], SHUT_RDWR);
        reader.join();
        if (fds[0] >= 0) ::close(fds[0]);
        ::close(fds[1]);
    }
    void waitFor(uint64_t total) const {
        while (received.load(std::memory_order_acquire) < total) std::this_thread::yield();
    }
    // Keeps at most `window` bytes in flight, as a sender streaming frames
    // does: what one hand-off costs is then hidden behind the next frame.
    void keepWindow(uint64_t sent, uint64_t window) const { waitFor(sent > window ? sent - window : 0); }

    int fds[2] = {-1, -1};
    std::atomic<uint64_t> received{0};
    std::thread reader;
};

Bytes envelopeOf(size_t bytes) { return Bytes(bytes, 0x5A); }

void BM_PlainWriteLoop(benchmark::State& state) {
    const auto envelopeBytes = static_cast<size_t>(state.range(0));
    DrainedPair pair;
    uint64_t sent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bytes envelope = envelopeOf(envelopeBytes);
        state.ResumeTiming();
        uint8_t header[5] = {4, static_cast<uint8_t>(envelopeBytes >> 24), static_cast<uint8_t>(envelopeBytes >> 16),
                             static_cast<uint8_t>(envelopeBytes >> 8), static_cast<uint8_t>(envelopeBytes)};
        iovec pieces[2] = {{header, sizeof header}, {envelope.data(), envelope.size()}};
        size_t left = sizeof header + envelope.size();
        while (left > 0) {
            const ssize_t written = ::writev(pair.fds[0], pieces, 2);
            if (written <= 0) return state.SkipWithError("write failed");
            left -= static_cast<size_t>(written);
            size_t advance = static_cast<size_t>(written);
            for (auto& piece : pieces) {
                const size_t step = std::min(advance, piece.iov_len);
                piece.iov_base = static_cast<char*>(piece.iov_base) + step;
                piece.iov_len -= step;
                advance -= step;
            }
        }
        sent += sizeof header + envelopeBytes;
        pair.keepWindow(sent, inFlightFrames * (sizeof header + envelopeBytes));
    }
    pair.waitFor(sent);
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

void BM_ChannelSendVideoFrame(benchmark::State& state) {
    const auto envelopeBytes = static_cast<size_t>(state.range(0));
    ThreadRuntime runtime;
    NetIo io(runtime);
    DrainedPair pair;
    auto context = io.context();
    auto strand = asio::make_strand(*context);
    asio::local::stream_protocol::socket socket(strand);
    socket.assign(asio::local::stream_protocol(), pair.fds[0]);
    pair.fds[0] = -1;  // the connection owns it now
    auto connection = std::make_shared<AsioStreamConnection>(context, strand, std::move(socket), "socketpair");
    auto queue = runtime.makeQueue("bench.usb.rx");
    connection->setStateHandler([](const NetState&) {});
    connection->start(queue);
    auto channel = USBMuxChannel::create(runtime, {.deviceID = 1, .connection = connection, .readQueue = queue});

    uint64_t sent = 0;
    uint64_t copies = 0;
    bench::countedFromBytes = envelopeBytes;
    for (auto _ : state) {
        state.PauseTiming();
        Bytes envelope = envelopeOf(envelopeBytes);
        bench::allocations = 0;
        bench::countingAllocations = true;
        state.ResumeTiming();
        channel->sendVideoFrame(std::move(envelope), true);
        sent += USBStreamFraming::headerSize + envelopeBytes;
        pair.keepWindow(sent, inFlightFrames * (USBStreamFraming::headerSize + envelopeBytes));
        state.PauseTiming();
        bench::countingAllocations = false;
        copies += bench::allocations.load();
        state.ResumeTiming();
    }
    pair.waitFor(sent);
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    state.counters["envelopeCopies"] = static_cast<double>(copies);
    channel->close("bench over");
    connection->cancel();
}

BENCHMARK(BM_PlainWriteLoop)->Arg(1'500'000)->Arg(50'000)->UseRealTime();
BENCHMARK(BM_ChannelSendVideoFrame)->Arg(1'500'000)->Arg(50'000)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
