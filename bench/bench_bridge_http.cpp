// The companion bridge's HTTP connection buffer fed a 262,144-byte head that
// never ends (the most a connection may buffer), in 1-byte and in 1,400-byte
// reads, each read followed by the loop's question "is a request complete?".
// Beside it, in the same run, one search for CR LF CR LF over the same bytes.
// Reported per feed: the ratio of its time to that one search (target: at
// most 4), and the bytes its searches covered per byte fed. The buffer
// resumes its search 3 bytes before where the last one stopped, so 1-byte
// reads cover four bytes a byte; a rescan from the start after every read
// would cover 262,144² / 2, about 3.4 × 10¹⁰ bytes, at 1-byte reads. At
// 1-byte reads the time is the fixed cost of 262,144 reads (append, search
// call, completeness check: some nanoseconds each), not the search.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/bridge/KorvellHTTPRequestBuffer.h"
#include "core/bridge/KorvellHTTPRequestParser.h"

namespace orvane {
namespace {

// A request line, then header lines of 64 bytes, cut at the buffer's limit
// before any empty line.
const Bytes& unfinishedHead() {
    static const Bytes head = [] {
        std::string text = "GET /api/v2/status HTTP/1.1\r\n";
        for (int line = 0; text.size() < KorvellHTTPRequestBuffer::maxBufferedBytes; ++line) {
            std::string header = "X-Pad-" + std::to_string(100000 + line) + ": ";
            header.append(62 - header.size(), 'a');
            text += header + "\r\n";
        }
        text.resize(KorvellHTTPRequestBuffer::maxBufferedBytes);
        return Bytes(text.begin(), text.end());
    }();
    return head;
}

double& searchSecondsPerRun() {
    static double seconds = 0;
    return seconds;
}

void BM_OneSearch(benchmark::State& state) {
    const Bytes& head = unfinishedHead();
    for (auto _ : state) {
        auto found = KorvellHTTPRequestParser::findHeadEnd(head, 0);
        benchmark::DoNotOptimize(found);
        if (found) state.SkipWithError("the head must not end");
    }
    const auto started = std::chrono::steady_clock::now();
    constexpr int runs = 200;
    for (int run = 0; run < runs; ++run) {
        auto found = KorvellHTTPRequestParser::findHeadEnd(head, 0);
        benchmark::DoNotOptimize(found);
    }
    searchSecondsPerRun() = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / runs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(head.size()));
}

void BM_LoopFeed(benchmark::State& state) {
    const Bytes& head = unfinishedHead();
    const auto readBytes = static_cast<size_t>(state.range(0));
    double seconds = 0;
    size_t searched = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        KorvellHTTPRequestBuffer buffer;
        for (size_t at = 0; at < head.size(); at += readBytes) {
            const ByteView read = ByteView(head).subspan(at, std::min(readBytes, head.size() - at));
            if (!buffer.append(read)) state.SkipWithError("the buffer refused its limit");
            auto request = buffer.request();
            benchmark::DoNotOptimize(request);
        }
        searched = buffer.searchedBytes();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(head.size()));
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["ratio_vs_one_search"] = searchSecondsPerRun() > 0 ? perRun / searchSecondsPerRun() : 0;
    state.counters["searched_per_byte"] = static_cast<double>(searched) / static_cast<double>(head.size());
}

BENCHMARK(BM_OneSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopFeed)->Arg(1)->Arg(1400)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
    // A running client's allocator keeps the pages of freed buffers; without
    // this, every fresh 256 KiB buffer pays its first-touch page faults, which
    // in a virtual machine cost more than the whole search being measured.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
