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
// - Bare encoding at the sizes that must keep up in real time, HEVC Main 10
//   at 2420 × 1668 and H.264 High at 3024 × 1964, with the real-time tuning
//   beside the presets' own threading (what ran before) in one run. Targets:
//   HEVC at least twice the preset's frame rate, H.264 at least 120 frames a
//   second on eight cores; both one frame in, one out (a held-back frame
//   fails the run). x265 3.5's ultrafast/zerolatency preset already spreads
//   a frame as the real-time tuning does, so its two rows differ by noise
//   only. The whole path at the same sizes, for its cost beside the bare
//   rows. Bare and whole-path rows leave the encoder's first frames out.
// - A 2420 × 1668 P010 frame made ready for x265: the whole frame converted
//   beside its chroma alone split.
// - The rate at 2420 × 1668 with frames offered at 120 per second for three
//   seconds: what the encoders keep up with, and what admission drops, from
//   a cold start and with the encoder warmed first (its first frames touch
//   the memory of its reference pictures, which costs several frames' time
//   once per session). Its encode time runs from submission to output, so
//   when the encoder saturates it holds the wait behind the frames admitted
//   before (up to three in flight): about three times a frame's own
//   encoding.
// - Capture work when the encoder saturates: the simulated desktop's
//   2420 × 1668 main display at 120 Hz captured into HEVC Main 10 for three
//   seconds, frames rendered per frame encoded, with the capture asking the
//   encoder's admission before each frame beside rendering every refresh.
//   Target: about one rendered frame per encoded frame, not per refresh.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "bench/support/CountingAllocator.h"
#include "bench/support/DesktopFrames.h"
#include "core/common/ByteOrder.h"
#include "host/capture/AnnexBAssembler.h"
#include "host/capture/ScreenCaptureEngine.h"
#include "host/capture/VideoCodecTable.h"
#include "host/capture/VideoEncoder.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/media/SoftwareVideoEncoder.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int64_t targetKbps = 35'000, maxKbps = 80'000;
constexpr double burst = 1.35;
constexpr int distinctFrames = 8;
constexpr size_t warmUpFrames = distinctFrames;

std::vector<std::shared_ptr<PixelBuffer>> desktopFrames(PixelFormat format, int width, int height) {
    return bench::mainDisplayFrames(format, width, height, distinctFrames);
}

double processCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

VideoCodecType codecOf(const benchmark::State& state) { return static_cast<VideoCodecType>(state.range(0)); }
PixelFormat captureFormat(VideoCodecType codec) {
    return codec == VideoCodecType::h264High ? PixelFormat::yuv420v8 : PixelFormat::yuv420v10;
}

// The settings the compression-session factory gives a session of `codec`.
SoftwareEncoderSettings factorySettings(VideoCodecType codec, int width, int height,
                                        EncoderTuning tuning = EncoderTuning::realTime) {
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
                     .dataRateLimits = CompressionSessionFactory::dataRateLimits(targetKbps, maxKbps, burst)},
            .tuning = tuning};
}

// Encodes `frames` one after the other, each out before the next goes in.
void bareEncode(benchmark::State& state, VideoCodecType codec, int width, int height, EncoderTuning tuning) {
    const auto frames = desktopFrames(captureFormat(codec), width, height);
    const auto settings = factorySettings(codec, width, height, tuning);
    auto opened = codec == VideoCodecType::h264High ? openX264Encoder(settings) : openX265Encoder(settings);
    if (!opened) return state.SkipWithError("the encoder did not open");
    auto& encoder = **opened;
    // HEVC takes planar pictures: convert them before the clock runs.
    std::vector<PlanarPicture> planar(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        planar[i].reset(
            {.width = width, .height = height, .tenBit = codec != VideoCodecType::hevcMain, .chroma422 = false});
        convertToPlanar(*frames[i], planar[i]);
    }
    // The first keyframe and the encoder's first reference frames, allocated
    // as they are first needed, stay out of the figures.
    for (size_t i = 0; i < warmUpFrames; ++i) {
        std::optional<EncodedPicture> out;
        const size_t at = i % frames.size();
        const OSStatus status = codec == VideoCodecType::h264High ? encoder.encode(frames[at], i == 0, out)
                                                                  : encoder.encodePlanar(planar[at], i == 0, out);
        if (status != 0 || !out) return state.SkipWithError("encoding failed");
    }
    size_t next = warmUpFrames, bytes = 0;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        std::optional<EncodedPicture> out;
        const size_t i = next++ % frames.size();
        const OSStatus status = codec == VideoCodecType::h264High ? encoder.encode(frames[i], false, out)
                                                                  : encoder.encodePlanar(planar[i], false, out);
        if (status != 0 || !out) return state.SkipWithError("encoding failed");
        bytes += out->annexB.size();
    }
    state.counters["kB/frame"] = static_cast<double>(bytes) / 1000.0 / static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Every thread's work, so that a loaded machine, which hides the gain
    // from parallel rows or slices, still shows what a frame costs.
    state.counters["process CPU ms/frame"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
    state.SetLabel(fmt::format("{}{}", displayName(codec), tuning == EncoderTuning::preset ? ", preset" : ""));
}

void BM_BareEncode1080p(benchmark::State& state) {
    bareEncode(state, codecOf(state), 1920, 1080, EncoderTuning::realTime);
}

// range(1): 0 the real-time tuning, 1 the presets' own.
void BM_BareEncodeRealTimeSize(benchmark::State& state) {
    const VideoCodecType codec = codecOf(state);
    const auto tuning = state.range(1) == 0 ? EncoderTuning::realTime : EncoderTuning::preset;
    if (codec == VideoCodecType::h264High) return bareEncode(state, codec, 3024, 1964, tuning);
    bareEncode(state, codec, 2420, 1668, tuning);
}

// Frames through the encoder on real threads, offered whenever fewer than
// three are in flight, so that admission never parks one.
void wholePath(benchmark::State& state, VideoCodecType codec, int width, int height) {
    const auto frames = desktopFrames(captureFormat(codec), width, height);
    ThreadRuntime runtime;
    auto compression = std::make_shared<VideoCompression>(runtime);
    auto encoder = VideoEncoder::create({runtime, std::make_shared<CompressionSessionFactory>(compression)});
    if (!encoder->configure({width, height, 60, codec, targetKbps, maxKbps, burst})) {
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
    // As in bareEncode, the first frames stay out of the figures.
    for (uint64_t i = 0; i < warmUpFrames; ++i) {
        encoder->encode(frames[i % frames.size()], static_cast<uint32_t>(i));
        std::unique_lock lock(mutex);
        if (!emitted.wait_for(lock, 60s, [&] { return count == i + 1; })) return state.SkipWithError("no output");
    }
    {
        std::lock_guard guard(mutex);
        count = 0;
        bytes = 0;
    }
    uint64_t sent = 0;
    const double cpuBefore = processCpuMs();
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
    const double cpuMs = processCpuMs() - cpuBefore;
    encoder->invalidate();
    state.counters["kB/frame"] = static_cast<double>(bytes) / 1000.0 / static_cast<double>(state.iterations());
    state.counters["dropped"] = static_cast<double>(encoder->droppedFrames());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["process CPU ms/frame"] = cpuMs / static_cast<double>(state.iterations());
    state.SetLabel(std::string(displayName(codec)));
}

void BM_WholePath1080p(benchmark::State& state) { wholePath(state, codecOf(state), 1920, 1080); }

// The whole path beside BM_BareEncodeRealTimeSize's real-time rows.
void BM_WholePathRealTimeSize(benchmark::State& state) {
    const VideoCodecType codec = codecOf(state);
    if (codec == VideoCodecType::h264High) return wholePath(state, codec, 3024, 1964);
    wholePath(state, codec, 2420, 1668);
}

constexpr int64_t h264 = static_cast<int64_t>(VideoCodecType::h264High);
constexpr int64_t main10 = static_cast<int64_t>(VideoCodecType::hevcMain10);

BENCHMARK(BM_BareEncode1080p)->Arg(h264)->Arg(main10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BareEncodeRealTimeSize)
    ->Args({main10, 1})
    ->Args({main10, 0})
    ->Args({h264, 1})
    ->Args({h264, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(BM_WholePath1080p)->Arg(h264)->Arg(main10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WholePathRealTimeSize)->Arg(main10)->Arg(h264)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// What a 2420 × 1668 P010 frame costs before x265 copies it in: the whole
// frame converted to planar words (what ran before) beside its chroma split
// alone, the luma being read where it lies.
void BM_HevcInput2420x1668(benchmark::State& state) {
    const bool whole = state.range(0) == 0;
    const auto frames = desktopFrames(PixelFormat::yuv420v10, 2420, 1668);
    PlanarPicture picture;
    picture.reset({.width = 2420, .height = 1668, .tenBit = true, .chroma422 = false});
    size_t next = 0;
    for (auto _ : state) {
        const auto& frame = *frames[next++ % frames.size()];
        if (whole) {
            convertToPlanar(frame, picture);
        } else {
            splitChroma(frame, picture);
        }
        benchmark::DoNotOptimize(picture.plane(1));
        benchmark::ClobberMemory();
    }
    state.SetLabel(whole ? "whole frame" : "chroma only");
}

BENCHMARK(BM_HevcInput2420x1668)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
// range(1): 1 warms the encoder first (its first frames, one at a time).
void BM_Admission2420x1668At120fps(benchmark::State& state) {
    const VideoCodecType codec = codecOf(state);
    const bool warm = state.range(1) == 1;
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
        if (warm) {
            for (int i = 0; i < static_cast<int>(warmUpFrames); ++i) {
                encoder->encode(frames[static_cast<size_t>(i) % frames.size()], static_cast<uint32_t>(i));
                const auto limit = std::chrono::steady_clock::now() + 60s;
                while (emitted.load() <= i && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(1ms);
                if (emitted.load() <= i) return state.SkipWithError("no output");
            }
            emitted = 0;
        }
        const int64_t droppedBefore = encoder->droppedFrames();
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
        state.counters["dropped"] = static_cast<double>(encoder->droppedFrames() - droppedBefore);
        state.counters["fps"] = emitted.load() / 3.0;
        state.counters["encode ms"] = encoder->currentEncodeMs();
    }
    state.SetLabel(fmt::format("{}{}", displayName(codec), warm ? ", warmed" : ""));
}

// range(0): 1 asks the encoder before each frame, 0 renders every refresh.
void BM_CaptureWorkSaturated(benchmark::State& state) {
    const bool demand = state.range(0) == 1;
    for (auto _ : state) {
        ThreadRuntime runtime;
        auto desktop = SimulatedDesktop::make(runtime, bench::defaultSceneWithMainDisplay(2420, 1668, 120));
        auto capture = std::make_shared<SimulatedScreenCapture>(runtime, desktop.model);
        auto engine = ScreenCaptureEngine::create({runtime, capture, desktop.windowServer});
        auto compression = std::make_shared<VideoCompression>(runtime);
        auto encoder = VideoEncoder::create({runtime, std::make_shared<CompressionSessionFactory>(compression)});
        std::atomic<int> rendered{0}, encoded{0};
        encoder->setOnEncodedFrame([&](const EncodedVideoFrame&) { encoded.fetch_add(1); });
        engine->setOnVideoFrame([&](const SampleBuffer&, const std::shared_ptr<PixelBuffer>& pixels, uint32_t ts) {
            rendered.fetch_add(1);
            encoder->encode(pixels, ts);
        });
        if (demand) engine->setFrameDemand([&] { return encoder->wantsFrame(); });
        const StreamConfig config = StreamConfig::make({.mode = CaptureMode::physicalDisplay,
                                                        .width = 2420,
                                                        .height = 1668,
                                                        .scaleFactor = 1,
                                                        .fps = 120,
                                                        .codec = VideoCodecType::hevcMain10,
                                                        .audioCodec = AudioCodecType::none,
                                                        .targetBitrateKbps = targetKbps,
                                                        .maxBitrateKbps = maxKbps,
                                                        .displayID = desktop.model->mainDisplayID()});
        if (!encoder->configure({2420, 1668, 120, VideoCodecType::hevcMain10, targetKbps, maxKbps, burst})) {
            return state.SkipWithError("no session");
        }
        std::mutex mutex;
        std::condition_variable done;
        std::optional<ScreenCaptureEngine::Result> started;
        engine->start({.config = config}, [&](ScreenCaptureEngine::Result result) {
            std::lock_guard guard(mutex);
            started = std::move(result);
            done.notify_one();
        });
        {
            std::unique_lock lock(mutex);
            if (!done.wait_for(lock, 10s, [&] { return started.has_value(); }) || !*started) {
                return state.SkipWithError("the capture did not start");
            }
        }
        std::this_thread::sleep_for(500ms);
        const int renderedBefore = rendered.load(), encodedBefore = encoded.load();
        std::this_thread::sleep_for(3s);
        const int renderedIn = rendered.load() - renderedBefore, encodedIn = encoded.load() - encodedBefore;
        bool stopped = false;
        engine->stop([&] {
            std::lock_guard guard(mutex);
            stopped = true;
            done.notify_one();
        });
        {
            std::unique_lock lock(mutex);
            done.wait_for(lock, 5s, [&] { return stopped; });
        }
        engine->setOnVideoFrame(nullptr);
        engine->setFrameDemand(nullptr);
        encoder->invalidate();
        state.counters["refreshes"] = 360;
        state.counters["rendered"] = renderedIn;
        state.counters["encoded"] = encodedIn;
        state.counters["rendered/encoded"] = static_cast<double>(renderedIn) / std::max(1, encodedIn);
    }
    state.SetLabel(demand ? "asks the encoder" : "every refresh");
}

BENCHMARK(BM_CaptureWorkSaturated)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK(BM_Admission2420x1668At120fps)
    ->Args({h264, 0})
    ->Args({main10, 0})
    ->Args({h264, 1})
    ->Args({main10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
