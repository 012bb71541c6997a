#pragma once

#include <xcb/damage.h>
#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/Geometry.h"
#include "platform/media/PixelBuffer.h"
#include "platform/x11/X11Connection.h"

namespace orvane {

// One grabbed picture of the root window: 32-bit pixels, B, G, R and an
// undefined fourth byte, valid until the next grab.
struct GrabbedImage {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;
};

// A System V shared-memory block the X server has attached as a MIT-SHM
// segment: the server reads and writes `bytes` at `address`.
struct SharedSegment {
    xcb_shm_seg_t id = 0;
    uint8_t* address = nullptr;
    size_t bytes = 0;
};
// Nothing when the block cannot be made or the server refuses it.
std::optional<SharedSegment> attachSharedSegment(X11Connection& connection, size_t bytes);
void detachSharedSegment(X11Connection& connection, const SharedSegment& segment);

// Grabs rectangles of the root window on a connection of its own: through a
// MIT-SHM segment (xcb_shm_get_image), or with plain xcb_get_image where the
// server has no MIT-SHM (said once in the log). It also watches the root
// with XDamage, so a caller can tell whether anything changed since its last
// grab. Not thread-safe: one owner (a capture stream's queue) uses it.
class X11FrameGrabber {
  public:
    // Opens the display (empty: DISPLAY); fails with one line.
    static std::expected<std::unique_ptr<X11FrameGrabber>, std::string> open(const std::string& display);
    ~X11FrameGrabber();
    X11FrameGrabber(const X11FrameGrabber&) = delete;
    X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

    // The part of `rootPixels` on the screen, grabbed; none when nothing of
    // it is on the screen or the server failed the request.
    std::optional<GrabbedImage> grab(Rect rootPixels);
    // Whether the screen may have changed since the last call (always true
    // without XDamage, and on the first call). Re-arms the watch.
    bool takeDamage();

    // Blocks that are MIT-SHM segments of this grabber's connection, for a
    // pool whose buffers grabInto may fill; none without MIT-SHM.
    std::shared_ptr<PixelStorageAllocator> sharedMemoryAllocator() const;
    // Has the server write `rootPixels` straight into `target`, without a
    // copy: only when `target` is BGRA of exactly its size in a block of
    // sharedMemoryAllocator() and the screen holds the region as wide as a
    // row of `target` (a row padded to 64 bytes is grabbed whole, what lies
    // beyond the region landing in the padding). The image points into
    // `target`, its fourth byte still the server's. Nothing when any of
    // that does not hold.
    std::optional<GrabbedImage> grabInto(Rect rootPixels, PixelBuffer& target);

    bool usesSharedMemory() const { return shmSegment_ != 0; }
    bool hasDamage() const { return damage_ != 0; }
    const std::shared_ptr<X11Connection>& connection() const { return connection_; }

  private:
    explicit X11FrameGrabber(std::shared_ptr<X11Connection> connection);
    bool checkPixelFormat(std::string& failure) const;
    bool ensureSegment(size_t bytes);
    void releaseSegment();
    void setUpDamage();
    std::optional<GrabbedImage> grabShared(int x, int y, int width, int height);
    std::optional<GrabbedImage> grabPlain(int x, int y, int width, int height);
    // The root's size, read again when `rootPixels` reaches beyond the size
    // last known: RandR may have grown the screen since the connection was made.
    Rect rootBounds(const Rect& rootPixels);

    class SegmentAllocator;

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<SegmentAllocator> allocator_;
    xcb_shm_seg_t shmSegment_ = 0;
    uint8_t* shmAddress_ = nullptr;
    size_t shmBytes_ = 0;
    bool shmAvailable_ = false;
    xcb_damage_damage_t damage_ = 0;
    uint8_t damageEvent_ = 0;
    bool firstDamageCheck_ = true;
    std::unique_ptr<uint8_t, X11Free> plainReply_;
    Rect root_{};
};

}  // namespace orvane
