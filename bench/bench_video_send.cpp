// The session's video send path beside the bare work it is built on: for the
// 50 kB P-frame (parity 0.1) and the 1.5 MB keyframe (0.2) of the media send
// benchmark, prepareVideoDatagrams (sequence block under the state lock,
// fragmenting, parity, sealing in place, the retransmission ring) against
// fragment + parity + seal alone. Both report frame bytes per second; their
// ratio is what the session's bookkeeping costs. Allocations are counted per
// datagram (OpenSSL's included): the send path should add nothing beyond each
// datagram's buffer.

#include <benchmark/benchmark.h>

#include "bench/support/CountingAllocator.h"
#include "bench/support/CountingBenchmarkMain.h"
#include "core/transport/DatagramCodec.h"
#include "core/transport/MediaFragmenter.h"
#include "core/wire/OrvaneWire.h"
#include "host/stream/StreamSender.h"
#include "tests/host/session/support/SessionHarness.h"

namespace orvane {
namespace {

constexpr int64_t pFrameBytes = 50'000;
constexpr int64_t keyframeBytes = 1'500'000;

bool isKeyframe(int64_t size) { return size == keyframeBytes; }
double parityRatio(int64_t size) { return isKeyframe(size) ? 0.2 : 0.1; }

EncodedVideoFrame makeFrame(int64_t size) {
    EncodedVideoFrame frame{.frameID = 1,
                            .timestampUs = 16'667,
                            .codec = VideoCodecType::hevcMain10,
                            .isKeyframe = isKeyframe(size),
                            .hasParameterSets = isKeyframe(size),
                            .colorSpace = 1,
                            .annexBData = {}};
    frame.annexBData.resize(size_t(size));
    for (size_t i = 0; i < frame.annexBData.size(); ++i) frame.annexBData[i] = uint8_t(i * 131 + (i >> 9));
    return frame;
}

void report(benchmark::State& state, size_t frameSize, size_t datagrams, uint64_t before) {
    const auto iterations = int64_t(state.iterations());
    state.SetBytesProcessed(iterations * int64_t(frameSize));
    state.counters["datagrams"] = double(datagrams) / double(std::max<int64_t>(1, iterations));
    state.counters["allocs/datagram"] =
        double(bench::allocations.load() - before) / double(std::max<size_t>(1, datagrams));
}

void BM_PrepareVideoDatagrams(benchmark::State& state) {
    testing::SessionHarness harness;
    auto [session, peer] = harness.makeTcpSession();
    // The second argument is the ring's depth: 64 as the session keeps it,
    // 1 to show what keeping 64 frames' datagrams costs in cache misses.
    session->core().withState([&](SessionState& s) {
        s.isAuthenticated = true;
        s.sessionCrypto = testing::testCrypto();
    });
    harness.stream->streamState().withState([](StreamStateView& s) { s.isStreaming = true; });
    auto sender = StreamSender::make(session->core().senderPorts(), {});
    sender->withState([&](StreamSender::State& s) { s.maxCachedRetransmitFrames = int(state.range(1)); });
    const EncodedVideoFrame frame = makeFrame(state.range(0));
    const PairingCrypto crypto = testing::testCrypto();
    // Fill the ring first, so every measured frame also evicts one.
    for (int i = 0; i < 64; ++i)
        (void)sender->prepareVideoDatagrams(frame, parityRatio(state.range(0)), 35000, false, crypto);
    size_t datagrams = 0;
    const uint64_t before = bench::allocations.load();
    for (auto _ : state) {
        const DatagramBatch batch =
            sender->prepareVideoDatagrams(frame, parityRatio(state.range(0)), 35000, false, crypto);
        if (batch.empty()) return state.SkipWithError("nothing prepared");
        datagrams += batch.datagrams.size();
        benchmark::DoNotOptimize(batch.datagrams.data());
    }
    report(state, frame.annexBData.size(), datagrams, before);
    sender->stopPacers();
    session->close("bench", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    harness.virtualRuntime().advance(std::chrono::seconds(5));
}

void BM_BareFragmentParitySeal(benchmark::State& state) {
    const MediaFragmenter fragmenter(OrvaneWire::maxUDPPayloadBytes);
    const DatagramCodec codec(testing::testCrypto(), DatagramCodec::Side::host);
    const EncodedVideoFrame frame = makeFrame(state.range(0));
    uint32_t sequence = 1;
    uint32_t frameID = 1;
    size_t datagrams = 0;
    const uint64_t before = bench::allocations.load();
    for (auto _ : state) {
        auto packets = fragmenter.fragmentVideoFrame(frame.annexBData,
                                                     {.frameID = frameID++,
                                                      .timestampUs = frame.timestampUs,
                                                      .codec = frame.codec,
                                                      .isKeyframe = frame.isKeyframe,
                                                      .hasParameterSets = frame.hasParameterSets,
                                                      .colorSpace = frame.colorSpace,
                                                      .fecRatio = parityRatio(state.range(0)),
                                                      .epoch = 1},
                                                     [&] { return sequence++; });
        for (FragmentedPacket& packet : *packets) {
            auto sealed = codec.seal(std::move(packet));
            benchmark::DoNotOptimize(sealed->data());
            ++datagrams;
        }
    }
    report(state, frame.annexBData.size(), datagrams, before);
}

BENCHMARK(BM_PrepareVideoDatagrams)->ArgsProduct({{pFrameBytes, keyframeBytes}, {64, 1}});
BENCHMARK(BM_BareFragmentParitySeal)->Arg(pFrameBytes)->Arg(keyframeBytes);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) { return orvane::bench::runCountingOpenSSL(argc, argv); }
