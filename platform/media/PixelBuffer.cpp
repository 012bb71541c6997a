#include "platform/media/PixelBuffer.h"

#include <new>

#include "core/common/Check.h"

namespace orvane {

namespace {

size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

int divideUp(int value, int divisor) { return (value + divisor - 1) / divisor; }

}  // namespace

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height) : PixelBuffer(format, width, height, nullptr) {}

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height, std::shared_ptr<PixelStorageAllocator> allocator)
    : format_(format), width_(width), height_(height), planeCount_(orvane::planeCount(format)) {
    ORVANE_CHECK(width >= 1 && width <= maxDimension && height >= 1 && height <= maxDimension)
        << "pixel buffer " << width << "x" << height;
    size_t total = 0;
    std::array<size_t, 2> offsets{};
    for (size_t i = 0; i < planeCount_; ++i) {
        const auto layout = planeLayout(format, i);
        auto& plane = planes_[i];
        plane.width = divideUp(width, layout.widthDivisor);
        plane.height = divideUp(height, layout.heightDivisor);
        plane.bytesPerRow = alignUp(static_cast<size_t>(plane.width) * layout.bytesPerSample, rowAlignment);
        offsets[i] = total;
        total += plane.bytesPerRow * static_cast<size_t>(plane.height);
    }
    storageBytes_ = total;
    if (allocator) storage_ = allocator->allocate(total);
    if (storage_ != nullptr) {
        allocator_ = std::move(allocator);
    } else {
        storage_ = static_cast<uint8_t*>(::operator new(total, std::align_val_t(rowAlignment)));
    }
    for (size_t i = 0; i < planeCount_; ++i) planes_[i].data = storage_ + offsets[i];
}

PixelBuffer::~PixelBuffer() {
    if (allocator_) {
        allocator_->release(storage_, storageBytes_);
    } else {
        ::operator delete(storage_, std::align_val_t(rowAlignment));
    }
}

const PixelBuffer::Plane& PixelBuffer::plane(size_t index) const {
    ORVANE_CHECK(index < planeCount_) << "plane " << index;
    return planes_[index];
}

std::span<const uint8_t> PixelBuffer::planeBytes(size_t index) const {
    const auto& p = plane(index);
    return {p.data, p.bytesPerRow * static_cast<size_t>(p.height)};
}

}  // namespace orvane
