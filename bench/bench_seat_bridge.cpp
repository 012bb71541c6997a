// The seat bridge's hot paths: cutting raw input frames out of one receive,
// and the agent-token check.
//
// Framing: 1,000 and 20,000 mouseMoveAbs frames (13 bytes each; the second
// is about one 262,144-byte receive) per iteration. Reading from an offset
// keeps the per-frame cost flat across the two; a reader that removed each
// frame from the front would move the rest of the buffer every time.
//
// Token: a 44-character token mismatched at byte 0 and at byte 43 should take
// the same time.

#include <benchmark/benchmark.h>

#include <string>

#include "core/wire/InputEvent.h"
#include "host/seat/SeatBridgeFraming.h"
#include "host/seat/SeatGuestBridgeServer.h"

namespace orvane {
namespace {

Bytes moveFrames(size_t count) {
    Bytes stream;
    for (size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i % 1000) / 1000.0f;
        const auto frame = encodeSeatBridgeInputFrame(InputEvent::mouseMoveAbs(x, 1.0f - x).serialize());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

void BM_ReadMoveFrames(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const Bytes stream = moveFrames(count);
    SeatBridgeFrameBuffer buffer;
    for (auto _ : state) {
        buffer.append(stream);
        size_t frames = 0;
        while (true) {
            auto next = buffer.next(SeatBridgeFraming::authenticatedLimit);
            if (!next || !*next) break;
            benchmark::DoNotOptimize(**next);
            ++frames;
        }
        if (frames != count) state.SkipWithError("frames lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadMoveFrames)->Arg(1000)->Arg(20000);

void BM_TokenMismatch(benchmark::State& state) {
    const std::string expected = "c2VhdC10b2tlbi0zMi1ieXRlcy1sb25nLWVub3VnaCE=";
    std::string presented = expected;
    const auto at = static_cast<size_t>(state.range(0));
    presented[at] = presented[at] == 'A' ? 'B' : 'A';
    for (auto _ : state) {
        benchmark::DoNotOptimize(presented);
        benchmark::DoNotOptimize(SeatGuestBridgeServer::tokenMatches(presented, expected));
    }
}
BENCHMARK(BM_TokenMismatch)->Arg(0)->Arg(43);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
