#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/media/PixelFormat.h"

namespace orvane {

enum class ColorPrimaries : uint8_t { bt709, displayP3 };
enum class TransferFunction : uint8_t { bt709, sRGB };
enum class YCbCrMatrix : uint8_t { bt709, bt601 };

// What a consumer must know to read the samples as colours; the encoder takes
// its colour description from here.
struct PixelBufferAttachments {
    ColorPrimaries primaries = ColorPrimaries::bt709;
    TransferFunction transfer = TransferFunction::bt709;
    YCbCrMatrix matrix = YCbCrMatrix::bt709;
    // BGRA only: the fourth byte of each pixel is padding, not alpha (a
    // screen that has no alpha leaves it undefined). Every pixel is opaque;
    // a reader that cares about alpha takes 255 instead of that byte.
    bool alphaIsPadding = false;
    friend bool operator==(const PixelBufferAttachments&, const PixelBufferAttachments&) = default;
};

// Where pixel buffers' blocks come from when not from the heap (memory a
// producer shares with whoever writes the pixels, say). allocate gives a
// block of at least `bytes` aligned to PixelBuffer::rowAlignment, or nullptr;
// release takes it back, on whichever thread drops the buffer last.
class PixelStorageAllocator {
  public:
    virtual ~PixelStorageAllocator() = default;
    virtual uint8_t* allocate(size_t bytes) = 0;
    virtual void release(uint8_t* block, size_t bytes) = 0;
};

// One frame's pixels in one of the PixelFormat layouts, in a single block of
// memory. Rows start on 64-byte boundaries; bytesPerRow may exceed the row's
// payload. Shared by reference (std::shared_ptr) from the capture stream to
// the encoder: nobody copies pixels on the way. The producer writes a buffer
// before handing it out; consumers only read.
class PixelBuffer {
  public:
    static constexpr size_t rowAlignment = 64;
    static constexpr int maxDimension = 16'384;

    struct Plane {
        uint8_t* data = nullptr;
        size_t bytesPerRow = 0;
        int width = 0;  // samples (Cb/Cr pairs for a chroma plane)
        int height = 0;
    };

    // Width and height must be within 1…maxDimension.
    PixelBuffer(PixelFormat format, int width, int height);
    // The block comes from `allocator` (from the heap when it gives none).
    PixelBuffer(PixelFormat format, int width, int height, std::shared_ptr<PixelStorageAllocator> allocator);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    size_t planeCount() const { return planeCount_; }
    const Plane& plane(size_t index) const;
    // The bytes of one plane, bytesPerRow × height.
    std::span<const uint8_t> planeBytes(size_t index) const;

    const PixelBufferAttachments& attachments() const { return attachments_; }
    void setAttachments(const PixelBufferAttachments& attachments) { attachments_ = attachments; }

  private:
    PixelFormat format_;
    int width_;
    int height_;
    size_t planeCount_;
    std::array<Plane, 2> planes_{};
    uint8_t* storage_ = nullptr;
    size_t storageBytes_ = 0;
    std::shared_ptr<PixelStorageAllocator> allocator_;  // null: the heap's
    PixelBufferAttachments attachments_{};
};

}  // namespace orvane
