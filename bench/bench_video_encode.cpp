// The video encoder's own cost beside the encoders it drives.
//
// - Whole path against bare encoding, 1920 × 1080, H.264 High from NV12 and
//   HEVC Main 10 from P010, time per frame: the whole path is frame
//   admission, the encoder and compression-session queues, the stand-in's
//   conversion to the encoder's layout, its AVCC packaging and the encoder's
//   Annex-B rebuild, with up to three frames in flight as admission allows;
//   bare encoding is the same software encoder with the same settings fed
//   frames already in its own layout, one call after the other. Target: at
//   most 10 %.
// - The Annex-B rebuild of a 1.5 MB keyframe beside a memcpy of it. Target:
//   at least half the memcpy rate, one allocation a frame.
// - The rate at 2420 × 1668 with frames offered at 120 per second for three
//   seconds: what the encoders keep up with, and what admission drops.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "bench/support/CountingAllocator.h"
#include "bench/support/DesktopFrames.h"
#include "core/common/ByteOrder.h"
#include "host/capture/AnnexBAssembler.h"
#include "host/capture/VideoCodecTable.h"
#include "host/capture/VideoEncoder.h"
#include "platform/media/SoftwareVideoEncoder.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int64_t targetKbps = 35'000, maxKbps = 80'000;
constexpr double burst = 1.35;
constexpr int distinctFrames = 8;

std::vector<std::shared_ptr<PixelBuffer>> desktopFrames(PixelFormat format, int width, int height) {
    return bench::mainDisplayFrames(format, width, height, distinctFrames);
}

VideoCodecType codecOf(const benchmark::State& state) { return static_cast<VideoCodecType>(state.range(0)); }
PixelFormat captureFormat(VideoCodecType codec) {
    return codec == VideoCodecType::h264High ? PixelFormat::yuv420v8 : PixelFormat::yuv420v10;
}

// The settings the compression-session factory gives a session of `codec`.
SoftwareEncoderSettings factorySettings(VideoCodecType codec, int width, int height) {
    const auto& traits = codecTraits(codec);
    return {.width = width,
            .height = height,
            .profile = traits.profile,
            .framesPerSecond = 60,
            .keyFrameInterval = 3'600,
            .entropyMode = H264EntropyMode::cabac,
            .primaries = traits.primaries,
            .transfer = TransferFunction::sRGB,
            .matrix = YCbCrMatrix::bt709,
            .rate = {.averageBitRate = targetKbps * 1000,
                     .dataRateLimits = CompressionSessionFactory::dataRateLimits(targetKbps, maxKbps, burst)}};
}

void BM_BareEncode1080p(benchmark::State& state) {
    const VideoCodecType codec = codecOf(state);
    const auto frames = desktopFrames(captureFormat(codec), 1920, 1080);
    const auto settings = factorySettings(codec, 1920, 1080);
    auto opened = codec == VideoCodecType::h264High ? openX264Encoder(settings) : openX265Encoder(settings);
    if (!opened) return state.SkipWithError("the encoder did not open");
    auto& encoder = **opened;
    // HEVC takes planar pictures: convert them before the clock runs.
    std::vector<PlanarPicture> planar(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        planar[i].reset(
            {.width = 1920, .height = 1080, .tenBit = codec != VideoCodecType::hevcMain, .chroma422 = false});
        convertToPlanar(*frames[i], planar[i]);
    }
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        std::optional<EncodedPicture> out;
        const size_t i = next++ % frames.size();
        const OSStatus status = codec == VideoCodecType::h264High ? encoder.encode(frames[i], next == 1, out)
                                                                  : encoder.encodePlanar(planar[i], next == 1, out);
        if (status != 0 || !out) return state.SkipWithError("encoding failed");
        bytes += out->annexB.size();
    }
    state.counters["kB/frame"] = static_cast<double>(bytes) / 1000.0 / static_cast<double>(state.iterations());
    state.SetLabel(std::string(displayName(codec)));
}

// Frames through the encoder on real threads, offered whenever fewer than
// three are in flight, so that admission never parks one.
void BM_WholePath1080p(benchmark::State& state) {
    const VideoCodecType codec = codecOf(state);
    const auto frames = desktopFrames(captureFormat(codec), 1920, 1080);
    ThreadRuntime runtime;
    auto compression = std::make_shared<VideoCompression>(runtime);
    auto encoder = VideoEncoder::create({runtime, std::make_shared<CompressionSessionFactory>(compression)});
    if (!encoder->configure({1920, 1080, 60, codec, targetKbps, maxKbps, burst})) {
        return state.SkipWithError("no session");
    }
    std::mutex mutex;
    std::condition_variable emitted;
    uint64_t count = 0;
    size_t bytes = 0;
    encoder->setOnEncodedFrame([&](const EncodedVideoFrame& frame) {
        std::lock_guard guard(mutex);
        ++count;
        bytes += frame.annexBData.size();
        emitted.notify_one();
    });
    uint64_t sent = 0;
    for (auto _ : state) {
        encoder->encode(frames[sent % frames.size()], static_cast<uint32_t>(sent));
        ++sent;
        std::unique_lock lock(mutex);
        const auto inFlight = static_cast<uint64_t>(VideoEncoder::maxFramesInFlight);
        if (!emitted.wait_for(lock, 5s, [&] { return count + inFlight > sent; }))
            return state.SkipWithError("no output");
    }
    {
        std::unique_lock lock(mutex);
        emitted.wait_for(lock, 5s, [&] { return count == sent; });
    }
    encoder->invalidate();
    state.counters["kB/frame"] = static_cast<double>(bytes) / 1000.0 / static_cast<double>(state.iterations());
    state.counters["dropped"] = static_cast<double>(encoder->droppedFrames());
    state.SetLabel(std::string(displayName(codec)));
}

constexpr int64_t h264 = static_cast<int64_t>(VideoCodecType::h264High);
constexpr int64_t main10 = static_cast<int64_t>(VideoCodecType::hevcMain10);

BENCHMARK(BM_BareEncode1080p)->Arg(h264)->Arg(main10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WholePath1080p)->Arg(h264)->Arg(main10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// A keyframe of 1.5 MB: parameter sets and twelve slices of 125 kB.
CompressedSampleBuffer keyframeSample() {
    Bytes data;
    for (int slice = 0; slice < 12; ++slice) {
        appendBigEndian(data, uint32_t{125'000});
        data.push_back(0x65);
        data.insert(data.end(), 124'999, static_cast<uint8_t>(slice + 1));
    }
    return {.attachments = std::vector<SampleAttachments>{{}},
            .formatDescription = std::make_shared<VideoFormatDescription>(
                VideoCodecKind::h264, 1920, 1080, std::vector<Bytes>{Bytes(24, 0x67), Bytes(6, 0x68)}),
            .dataBuffer = std::make_shared<Bytes>(std::move(data))};
}

void BM_AnnexBKeyframe(benchmark::State& state) {
    const auto sample = keyframeSample();
    const uint64_t before = bench::allocations.load();
    for (auto _ : state) {
        auto unit = AnnexBAssembler::assemble(sample, VideoCodecType::h264High);
        benchmark::DoNotOptimize(unit->bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.dataBuffer->size()));
    state.counters["allocs/frame"] =
        static_cast<double>(bench::allocations.load() - before) / static_cast<double>(state.iterations());
}

void BM_MemcpyKeyframe(benchmark::State& state) {
    const auto sample = keyframeSample();
    Bytes target(sample.dataBuffer->size());
    for (auto _ : state) {
        std::memcpy(target.data(), sample.dataBuffer->data(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.size()));
}

BENCHMARK(BM_AnnexBKeyframe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyKeyframe)->Unit(benchmark::kMicrosecond);

// Frames offered at 120 per second for three seconds, as a capture would.
void BM_Admission2420x1668At120fps(benchmark::State& state) {
    const VideoCodecType codec = codecOf(state);
    const auto frames = desktopFrames(captureFormat(codec), 2420, 1668);
    for (auto _ : state) {
        ThreadRuntime runtime;
        auto compression = std::make_shared<VideoCompression>(runtime);
        auto encoder = VideoEncoder::create({runtime, std::make_shared<CompressionSessionFactory>(compression)});
        if (!encoder->configure({2420, 1668, 120, codec, targetKbps, maxKbps, burst})) {
            return state.SkipWithError("no session");
        }
        std::atomic<int> emitted{0};
        encoder->setOnEncodedFrame([&](const EncodedVideoFrame&) { emitted.fetch_add(1); });
        constexpr int offered = 360;
        auto due = std::chrono::steady_clock::now();
        for (int i = 0; i < offered; ++i) {
            encoder->encode(frames[static_cast<size_t>(i) % frames.size()], static_cast<uint32_t>(i * 8'333));
            due += std::chrono::microseconds(8'333);
            std::this_thread::sleep_until(due);
        }
        std::this_thread::sleep_for(500ms);  // let the last frames out
        encoder->invalidate();
        state.counters["offered"] = offered;
        state.counters["emitted"] = emitted.load();
        state.counters["dropped"] = static_cast<double>(encoder->droppedFrames());
        state.counters["fps"] = emitted.load() / 3.0;
        state.counters["encode ms"] = encoder->currentEncodeMs();
    }
    state.SetLabel(std::string(displayName(codec)));
}

BENCHMARK(BM_Admission2420x1668At120fps)->Arg(h264)->Arg(main10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
