#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace orvane {

// Reuses pixel buffers of one format and size, so that a stream running at
// 120 frames per second allocates nothing per frame. A buffer is free again
// once every holder outside the pool has dropped it.
//
// The pool starts with minimumBufferCount buffers and grows to at most
// maximumBufferCount while consumers keep buffers; beyond that takeBuffer()
// gives nothing and the producer drops the frame, as a capture stream with a
// full queue does. Any thread may call takeBuffer().
class PixelBufferPool {
  public:
    struct Options {
        PixelFormat format = PixelFormat::yuv420v8;
        int width = 0;
        int height = 0;
        size_t minimumBufferCount = 4;
        size_t maximumBufferCount = 8;
        std::shared_ptr<PixelStorageAllocator> allocator{};  // null: the heap
    };

    explicit PixelBufferPool(Options options);

    // A buffer no one else holds, its attachments reset; nullptr when all
    // maximumBufferCount buffers are out.
    std::shared_ptr<PixelBuffer> takeBuffer();

    const Options& options() const { return options_; }
    size_t allocatedCount() const;

  private:
    Options options_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PixelBuffer>> buffers_;
};

}  // namespace orvane
