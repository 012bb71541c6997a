#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/media/PixelBufferPool.h"

namespace orvane {
namespace {

TEST(PixelBufferTest, PlanesFollowTheFormatWithAlignedRows) {
    struct Case {
        PixelFormat format;
        int width, height;
        std::vector<PixelBuffer::Plane> planes;  // data left null: compared field by field below
    };
    const Case cases[] = {
        {PixelFormat::yuv420v8, 2420, 1668, {{nullptr, 2432, 2420, 1668}, {nullptr, 2432, 1210, 834}}},
        {PixelFormat::yuv420v10, 2420, 1668, {{nullptr, 4864, 2420, 1668}, {nullptr, 4864, 1210, 834}}},
        {PixelFormat::yuv422v10, 2420, 1668, {{nullptr, 4864, 2420, 1668}, {nullptr, 4864, 1210, 1668}}},
        {PixelFormat::bgra, 2420, 1668, {{nullptr, 9728, 2420, 1668}}},
        {PixelFormat::yuv420v8, 321, 241, {{nullptr, 384, 321, 241}, {nullptr, 384, 161, 121}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(fourCharCode(c.format)) + " " + std::to_string(c.width));
        PixelBuffer buffer(c.format, c.width, c.height);
        ASSERT_EQ(buffer.planeCount(), c.planes.size());
        for (size_t i = 0; i < c.planes.size(); ++i) {
            const auto& plane = buffer.plane(i);
            EXPECT_EQ(plane.bytesPerRow, c.planes[i].bytesPerRow);
            EXPECT_EQ(plane.width, c.planes[i].width);
            EXPECT_EQ(plane.height, c.planes[i].height);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.data) % PixelBuffer::rowAlignment, 0u);
            EXPECT_EQ(buffer.planeBytes(i).size(), plane.bytesPerRow * static_cast<size_t>(plane.height));
        }
    }
}

TEST(PixelBufferTest, FourCharCodesNameTheFormats) {
    EXPECT_EQ(fourCharCode(PixelFormat::yuv420v8), "420v");
    EXPECT_EQ(fourCharCode(PixelFormat::yuv420v10), "x420");
    EXPECT_EQ(fourCharCode(PixelFormat::yuv422v10), "x422");
    EXPECT_EQ(fourCharCode(PixelFormat::bgra), "BGRA");
}

TEST(PixelBufferPoolTest, ReusesReleasedBuffersAndRefusesBeyondItsMaximum) {
    PixelBufferPool pool({.format = PixelFormat::yuv420v10, .width = 64, .height = 48, .maximumBufferCount = 5});
    EXPECT_EQ(pool.allocatedCount(), 4u);

    std::vector<std::shared_ptr<PixelBuffer>> held;
    std::set<PixelBuffer*> distinct;
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool.takeBuffer());
        ASSERT_NE(held.back(), nullptr);
        distinct.insert(held.back().get());
    }
    EXPECT_EQ(distinct.size(), 5u);
    EXPECT_EQ(pool.takeBuffer(), nullptr);  // every buffer is out

    held[2]->setAttachments({.primaries = ColorPrimaries::displayP3});
    PixelBuffer* released = held[2].get();
    held.erase(held.begin() + 2);
    auto again = pool.takeBuffer();
    EXPECT_EQ(again.get(), released);
    EXPECT_EQ(again->attachments(), PixelBufferAttachments{});
    EXPECT_EQ(pool.allocatedCount(), 5u);
}

// Hands out heap blocks while it may, and records what comes back.
struct RecordingAllocator : PixelStorageAllocator {
    uint8_t* allocate(size_t bytes) override {
        if (refuse) return nullptr;
        auto* block = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(PixelBuffer::rowAlignment)));
        given.emplace_back(block, bytes);
        return block;
    }
    void release(uint8_t* block, size_t bytes) override {
        returned.emplace_back(block, bytes);
        ::operator delete(block, std::align_val_t(PixelBuffer::rowAlignment));
    }
    bool refuse = false;
    std::vector<std::pair<uint8_t*, size_t>> given, returned;
};

TEST(PixelBufferPoolTest, AnAllocatorsBlocksHoldTheBuffersAndGoBackWithThem) {
    auto allocator = std::make_shared<RecordingAllocator>();
    {
        PixelBufferPool pool({.format = PixelFormat::yuv420v8,
                              .width = 64,
                              .height = 48,
                              .maximumBufferCount = 4,
                              .allocator = allocator});
        ASSERT_EQ(allocator->given.size(), 4u);
        auto buffer = pool.takeBuffer();
        EXPECT_EQ(buffer->plane(0).data, allocator->given.front().first);
        EXPECT_EQ(allocator->given.front().second, 64u * 48 + 64u * 24);  // both planes, 64-byte rows
        EXPECT_TRUE(allocator->returned.empty());
    }
    EXPECT_EQ(allocator->returned, allocator->given);

    // An allocator that gives nothing leaves the buffer on the heap.
    allocator->refuse = true;
    allocator->returned.clear();
    { PixelBuffer buffer(PixelFormat::bgra, 16, 16, allocator); }
    EXPECT_TRUE(allocator->returned.empty());
}

}  // namespace
}  // namespace orvane
