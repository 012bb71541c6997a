#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/media/CaptureStream.h"
#include "platform/media/PixelBuffer.h"

namespace orvane::testing {

// Keeps what a stream delivers until the test takes it.
class SampleQueue final : public CaptureStreamOutput {
  public:
    void didOutputSampleBuffer(CaptureStream&, const SampleBuffer& sample, StreamOutputType) override {
        std::lock_guard guard(mutex_);
        samples_.push_back(sample);
        changed_.notify_all();
    }

    std::optional<SampleBuffer> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return !samples_.empty(); })) return std::nullopt;
        auto sample = samples_.front();
        samples_.pop_front();
        return sample;
    }

    // The next complete frame (idle and blank samples are skipped).
    std::optional<SampleBuffer> nextFrame(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto sample = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            if (sample->imageBuffer) return sample;
        }
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SampleBuffer> samples_;
};

inline int64_t statusOf(const SampleBuffer& sample) { return std::get<int64_t>(*sample.frameInfo->status); }

struct Yuv {
    int y, cb, cr;
};

inline Yuv sampleNv12(const PixelBuffer& buffer, int x, int y) {
    const auto& luma = buffer.plane(0);
    const auto& chroma = buffer.plane(1);
    const uint8_t* pair =
        chroma.data + static_cast<size_t>(y / 2) * chroma.bytesPerRow + static_cast<size_t>(x / 2) * 2;
    return {luma.data[static_cast<size_t>(y) * luma.bytesPerRow + static_cast<size_t>(x)], pair[0], pair[1]};
}

}  // namespace orvane::testing
