// Hostile input in one buffer, at 100 kB, 1 MB and 10 MB: a control stream of
// 6-byte frames that are no message ("{}", passed over by the lenient
// decoder), a USB stream of empty keep-alives, and the nested-array JSON
// {"pauseStream":{"_":[{},{},…]}} that a peer may send before it
// authenticates. Beside them, in the same run, a memcpy of the same bytes and
// nlohmann's own parse without a callback: the floor each decoder is measured
// against. Every row reports bytes per second and a fitted complexity, so
// time that grows faster than the input shows as a falling rate and a poor
// O(N) fit.
//
// The receivers drain as a session does: take every whole frame through the
// cursor, then erase the consumed bytes once.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/JsonCoding.h"
#include "core/control/ControlFraming.h"
#include "core/wire/USBStreamFraming.h"

namespace orvane {
namespace {

constexpr int64_t kB100 = 100'000;
constexpr int64_t MB1 = 1'000'000;
constexpr int64_t MB10 = 10'000'000;

// Whole copies of `unit` filling at most `size` bytes.
Bytes repeated(const Bytes& unit, size_t size) {
    Bytes out;
    out.reserve(size);
    while (out.size() + unit.size() <= size) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

Bytes emptyObjectFrames(size_t size) { return repeated(*ControlFraming::encodePlainPayload("{}"), size); }
Bytes keepalives(size_t size) { return repeated(USBStreamFraming::encodeKeepalive(), size); }

// {"pauseStream":{"_":[{},{},…,{}]}} of at most `size` bytes.
std::string nestedArrayJson(size_t size) {
    const std::string head = R"({"pauseStream":{"_":[{})";
    const std::string tail = "]}}";
    std::string text = head;
    text.reserve(size);
    while (text.size() + 3 + tail.size() <= size) text += ",{}";
    return text + tail;
}

void finish(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetComplexityN(int64_t(bytes));
}

void BM_Memcpy(benchmark::State& state) {
    const Bytes source = emptyObjectFrames(size_t(state.range(0)));
    Bytes target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    finish(state, source.size());
}

void BM_ControlFramesSkipped(benchmark::State& state) {
    const Bytes stream = emptyObjectFrames(size_t(state.range(0)));
    for (auto _ : state) {
        Bytes buffer = stream;
        size_t offset = 0;
        while (true) {
            auto message = ControlFraming::decodeNextLenient(buffer, offset, {});
            if (!message) return state.SkipWithError(message.error().description().c_str());
            if (!*message) break;
        }
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(offset));
        if (!buffer.empty()) return state.SkipWithError("frames left over");
    }
    finish(state, stream.size());
}

void BM_USBKeepalives(benchmark::State& state) {
    const Bytes stream = keepalives(size_t(state.range(0)));
    for (auto _ : state) {
        Bytes buffer = stream;
        size_t offset = 0;
        size_t frames = 0;
        while (true) {
            auto frame = USBStreamFraming::decodeNext(buffer, offset, false);
            if (!frame) return state.SkipWithError(frame.error().description.c_str());
            if (!*frame) break;
            ++frames;
        }
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(offset));
        if (!buffer.empty() || frames != stream.size() / USBStreamFraming::headerSize) {
            return state.SkipWithError("frames left over");
        }
    }
    finish(state, stream.size());
}

// The parse every control message and the nonce store's file go through,
// with its nesting limit.
void BM_NestedArrayJson(benchmark::State& state) {
    const std::string text = nestedArrayJson(size_t(state.range(0)));
    for (auto _ : state) {
        auto parsed = json::parseJsonText(text);
        if (!parsed) return state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(parsed->size());
    }
    finish(state, text.size());
}

// The same bytes through nlohmann's parser alone, with no callback.
void BM_NestedArrayJsonPlainParse(benchmark::State& state) {
    const std::string text = nestedArrayJson(size_t(state.range(0)));
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(parsed.size());
    }
    finish(state, text.size());
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->Arg(kB100)->Arg(MB1)->Arg(MB10)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BM_Memcpy)->Apply(sizes);
BENCHMARK(BM_ControlFramesSkipped)->Apply(sizes);
BENCHMARK(BM_USBKeepalives)->Apply(sizes);
BENCHMARK(BM_NestedArrayJson)->Apply(sizes);
BENCHMARK(BM_NestedArrayJsonPlainParse)->Apply(sizes);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
