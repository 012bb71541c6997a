#include "platform/media/PixelBufferPool.h"

#include <atomic>

#include "core/common/Check.h"

namespace orvane {

PixelBufferPool::PixelBufferPool(Options options) : options_(options) {
    ORVANE_CHECK(options_.minimumBufferCount >= 1 && options_.minimumBufferCount <= options_.maximumBufferCount)
        << "pool of " << options_.minimumBufferCount << " to " << options_.maximumBufferCount;
    buffers_.reserve(options_.maximumBufferCount);
    for (size_t i = 0; i < options_.minimumBufferCount; ++i) {
        buffers_.push_back(
            std::make_shared<PixelBuffer>(options_.format, options_.width, options_.height, options_.allocator));
    }
}

std::shared_ptr<PixelBuffer> PixelBufferPool::takeBuffer() {
    std::lock_guard guard(mutex_);
    for (const auto& buffer : buffers_) {
        // Only the pool hands out references, so a count of one cannot rise
        // behind our back; the fence orders the last holder's reads before
        // our writes to the pixels.
        if (buffer.use_count() != 1) continue;
        std::atomic_thread_fence(std::memory_order_acquire);
        buffer->setAttachments({});
        return buffer;
    }
    if (buffers_.size() >= options_.maximumBufferCount) return nullptr;
    buffers_.push_back(
        std::make_shared<PixelBuffer>(options_.format, options_.width, options_.height, options_.allocator));
    return buffers_.back();
}

size_t PixelBufferPool::allocatedCount() const {
    std::lock_guard guard(mutex_);
    return buffers_.size();
}

}  // namespace orvane
