// Whole video frames down the USB channel: USBMuxChannel::sendVideoFrame of
// 1.5 MB and 50 kB envelopes through a Unix socketpair with 4 MiB buffers,
// beside a plain writev loop of the same frame header and envelope on an
// equal pair. A reader thread drains the far end of each, and both keep two
// frames in flight, as a streaming sender does.
//
// The two are interleaved in one run, so that a machine whose load changes
// meanwhile weighs on both alike: `--rounds=R` rounds (9 by default) of each
// size, each round 60 short stretches of frames through each of the two in
// turn (which goes first alternates). A round's ratio is the
// plain loop's time a frame over the channel's: the channel must reach at
// least 0.9 at both sizes, as the median of the rounds, printed with the
// lowest and the highest. Building an envelope is not timed on either side.
//
// The channel must never copy an envelope: every allocation of at least the
// envelope's size during its timed sends is counted in "envelopeCopies",
// which must stay 0.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/CountingAllocator.h"
#include "bench/support/OptionsBenchmarkMain.h"
#include "host/server/USBMuxChannel.h"
#include "platform/net/AsioStreamConnection.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int socketBufferBytes = 4 << 20;
// Frames a sender keeps queued; the channel's own limit for delta frames is 2.
constexpr uint64_t inFlightFrames = 2;

int rounds = 9;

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

// One way of sending frames: `send` hands one framed envelope over.
// `timeFrames` times `frames` of them, envelopes built outside the clock, and
// returns the seconds a frame took.
class FrameSender {
  public:
    virtual ~FrameSender() = default;

    double timeFrames(size_t envelopeBytes, int frames) {
        const uint64_t frameBytes = USBStreamFraming::headerSize + envelopeBytes;
        Clock::duration spent{};
        for (int frame = 0; frame < frames; ++frame) {
            Bytes envelope = envelopeOf(envelopeBytes);
            const auto start = Clock::now();
            if (!send(std::move(envelope))) return -1;
            sent_ += frameBytes;
            pair_.keepWindow(sent_, inFlightFrames * frameBytes);
            spent += Clock::now() - start;
        }
        const auto start = Clock::now();
        pair_.waitFor(sent_);
        spent += Clock::now() - start;
        return std::chrono::duration<double>(spent).count() / frames;
    }

  protected:
    virtual bool send(Bytes envelope) = 0;

    DrainedPair pair_;
    uint64_t sent_ = 0;
};

// The frame header and the envelope with writev until all went.
class PlainWriter final : public FrameSender {
    bool send(Bytes envelope) override {
        const size_t length = envelope.size();
        uint8_t header[5] = {4, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
        iovec pieces[2] = {{header, sizeof header}, {envelope.data(), envelope.size()}};
        size_t left = sizeof header + envelope.size();
        while (left > 0) {
            const ssize_t written = ::writev(pair_.fds[0], pieces, 2);
            if (written <= 0) return false;
            left -= static_cast<size_t>(written);
            size_t advance = static_cast<size_t>(written);
            for (auto& piece : pieces) {
                const size_t step = std::min(advance, piece.iov_len);
                piece.iov_base = static_cast<char*>(piece.iov_base) + step;
                piece.iov_len -= step;
                advance -= step;
            }
        }
        return true;
    }
};

// USBMuxChannel::sendVideoFrame on an AsioStreamConnection, with the
// allocations of at least an envelope's size during its sends counted.
class ChannelWriter final : public FrameSender {
  public:
    ChannelWriter() : io_(runtime_) {
        auto context = io_.context();
        auto strand = asio::make_strand(*context);
        asio::local::stream_protocol::socket socket(strand);
        socket.assign(asio::local::stream_protocol(), pair_.fds[0]);
        pair_.fds[0] = -1;  // the connection owns it now
        connection_ = std::make_shared<AsioStreamConnection>(context, strand, std::move(socket), "socketpair");
        auto queue = runtime_.makeQueue("bench.usb.rx");
        connection_->setStateHandler([](const NetState&) {});
        connection_->start(queue);
        channel_ = USBMuxChannel::create(runtime_, {.deviceID = 1, .connection = connection_, .readQueue = queue});
    }
    ~ChannelWriter() override {
        channel_->close("bench over");
        connection_->cancel();
    }

    uint64_t envelopeCopies() const { return copies_; }

  private:
    bool send(Bytes envelope) override {
        bench::countedFromBytes = envelope.size();
        bench::allocations = 0;
        bench::countingAllocations = true;
        channel_->sendVideoFrame(std::move(envelope), true);
        bench::countingAllocations = false;
        copies_ += bench::allocations.load();
        return true;
    }

    ThreadRuntime runtime_;
    NetIo io_;
    std::shared_ptr<AsioStreamConnection> connection_;
    std::shared_ptr<USBMuxChannel> channel_;
    uint64_t copies_ = 0;
};

struct Size {
    const char* name;
    size_t envelopeBytes;
    int framesPerStretch;  // about 6 MB a stretch
};

// A round is 60 stretches of each way, alternating, so that a change of load
// meanwhile weighs on both alike.
constexpr int stretchesPerRound = 60;

// The plain loop's seconds a frame over the channel's, in one round.
double roundRatio(PlainWriter& plain, ChannelWriter& channel, const Size& size, bool channelFirst) {
    double plainSeconds = 0, channelSeconds = 0;
    for (int stretch = 0; stretch < stretchesPerRound; ++stretch) {
        const bool channelNow = (stretch % 2 == 0) == channelFirst;
        for (int half = 0; half < 2; ++half) {
            const bool useChannel = (half == 0) == channelNow;
            FrameSender& sender = useChannel ? static_cast<FrameSender&>(channel) : plain;
            const double seconds = sender.timeFrames(size.envelopeBytes, size.framesPerStretch);
            if (seconds <= 0) return -1;
            (useChannel ? channelSeconds : plainSeconds) += seconds;
        }
    }
    return plainSeconds / channelSeconds;
}

void BM_ChannelAgainstPlainWriteLoop(benchmark::State& state) {
    const Size sizes[] = {{"1.5MB", 1'500'000, 4}, {"50kB", 50'000, 120}};
    PlainWriter plain;
    ChannelWriter channel;
    bench::countingAllocations = false;
    for (auto _ : state) {
        for (const auto& size : sizes) {
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round) {
                const double ratio = roundRatio(plain, channel, size, round % 2 == 1);
                if (ratio <= 0) return state.SkipWithError("a send failed");
                ratios.push_back(ratio);
            }
            std::sort(ratios.begin(), ratios.end());
            const std::string name = size.name;
            state.counters["ratio" + name] = ratios[ratios.size() / 2];
            state.counters["lowest" + name] = ratios.front();
            state.counters["highest" + name] = ratios.back();
        }
    }
    state.counters["envelopeCopies"] = static_cast<double>(channel.envelopeCopies());
}

BENCHMARK(BM_ChannelAgainstPlainWriteLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orvane

// --rounds=R sets the rounds of each size (1 to 99).
int main(int argc, char** argv) {
    return orvane::bench::runWithOptions(argc, argv, [](std::string_view argument) {
        if (!argument.starts_with("--rounds=")) return false;
        orvane::rounds = std::clamp(std::atoi(argument.data() + 9), 1, 99);
        return true;
    });
}
