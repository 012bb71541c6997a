#include "platform/x11/X11FrameGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "core/common/Log.h"

namespace orvane {

namespace {

const Logger logger{"X11"};

}  // namespace

std::optional<SharedSegment> attachSharedSegment(X11Connection& connection, size_t bytes) {
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return std::nullopt;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return std::nullopt;
    }
    auto* raw = connection.raw();
    const xcb_shm_seg_t segment = xcb_generate_id(raw);
    xcb_generic_error_t* error =
        xcb_request_check(raw, xcb_shm_attach_checked(raw, segment, static_cast<uint32_t>(id), 0));
    // Marked for removal at once: the segment goes away with its last
    // attachment, whatever becomes of this process.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
        std::free(error);
        ::shmdt(address);
        return std::nullopt;
    }
    return SharedSegment{segment, static_cast<uint8_t*>(address), bytes};
}

void detachSharedSegment(X11Connection& connection, const SharedSegment& segment) {
    xcb_shm_detach(connection.raw(), segment.id);
    xcb_flush(connection.raw());
    ::shmdt(segment.address);
}

// Each block its own segment, attached when made and detached when the last
// buffer on it goes, on whatever thread that is (xcb is thread-safe).
class X11FrameGrabber::SegmentAllocator final : public PixelStorageAllocator {
  public:
    explicit SegmentAllocator(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

    uint8_t* allocate(size_t bytes) override {
        const auto segment = attachSharedSegment(*connection_, bytes);
        if (!segment) return nullptr;
        std::lock_guard guard(mutex_);
        segments_[segment->address] = *segment;
        return segment->address;
    }

    void release(uint8_t* block, size_t) override {
        std::optional<SharedSegment> segment;
        {
            std::lock_guard guard(mutex_);
            if (auto found = segments_.find(block); found != segments_.end()) {
                segment = found->second;
                segments_.erase(found);
            }
        }
        if (segment) detachSharedSegment(*connection_, *segment);
    }

    // The segment that starts at `block`, when it is one of ours.
    std::optional<SharedSegment> segmentAt(const uint8_t* block) const {
        std::lock_guard guard(mutex_);
        const auto found = segments_.find(block);
        if (found == segments_.end()) return std::nullopt;
        return found->second;
    }

  private:
    std::shared_ptr<X11Connection> connection_;
    mutable std::mutex mutex_;
    std::map<const uint8_t*, SharedSegment> segments_;
};

std::expected<std::unique_ptr<X11FrameGrabber>, std::string> X11FrameGrabber::open(const std::string& display) {
    auto connection = X11Connection::open(display);
    if (!connection) return std::unexpected(connection.error());
    std::unique_ptr<X11FrameGrabber> grabber(new X11FrameGrabber(std::move(*connection)));
    std::string failure;
    if (!grabber->checkPixelFormat(failure)) return std::unexpected(failure);
    return grabber;
}

X11FrameGrabber::X11FrameGrabber(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    auto* raw = connection_->raw();
    root_ = {0, 0, static_cast<double>(connection_->screen().width_in_pixels),
             static_cast<double>(connection_->screen().height_in_pixels)};
    const auto* shm = xcb_get_extension_data(raw, &xcb_shm_id);
    if (shm != nullptr && shm->present != 0) {
        auto version = connection_->waitReply<xcb_shm_query_version_reply_t>(xcb_shm_query_version(raw));
        shmAvailable_ = version != nullptr;
    }
    if (!shmAvailable_) logger.info("the X server has no MIT-SHM: the screen is read with GetImage");
    if (shmAvailable_) allocator_ = std::make_shared<SegmentAllocator>(connection_);
    setUpDamage();
}

X11FrameGrabber::~X11FrameGrabber() {
    if (damage_ != 0) xcb_damage_destroy(connection_->raw(), damage_);
    releaseSegment();
}

// The capture reads 32-bit pixels with the low byte first (B, G, R, pad);
// a screen of another depth or byte order is not one this grabber reads.
bool X11FrameGrabber::checkPixelFormat(std::string& failure) const {
    const auto* setup = xcb_get_setup(connection_->raw());
    const auto depth = connection_->screen().root_depth;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth != depth) continue;
        if (it.data->bits_per_pixel == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && depth >= 24) {
            return true;
        }
    }
    failure = "the X screen's pixels are not 32-bit BGRX (depth " + std::to_string(depth) + ")";
    return false;
}

void X11FrameGrabber::setUpDamage() {
    auto* raw = connection_->raw();
    const auto* extension = xcb_get_extension_data(raw, &xcb_damage_id);
    if (extension == nullptr || extension->present == 0) return;
    auto version = connection_->waitReply<xcb_damage_query_version_reply_t>(xcb_damage_query_version(raw, 1, 1));
    if (!version) return;
    damage_ = xcb_generate_id(raw);
    damageEvent_ = static_cast<uint8_t>(extension->first_event + XCB_DAMAGE_NOTIFY);
    xcb_damage_create(raw, damage_, connection_->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(raw);
}

bool X11FrameGrabber::takeDamage() {
    auto* raw = connection_->raw();
    bool damaged = firstDamageCheck_ || damage_ == 0;
    firstDamageCheck_ = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(raw)) {
        if ((event->response_type & 0x7F) == damageEvent_) damaged = true;
        std::free(event);
    }
    if (damaged && damage_ != 0) {
        // Re-arms the report: with the non-empty level the next change after
        // this point sends a new event.
        xcb_damage_subtract(raw, damage_, XCB_NONE, XCB_NONE);
        xcb_flush(raw);
    }
    return damaged;
}

bool X11FrameGrabber::ensureSegment(size_t bytes) {
    if (shmSegment_ != 0 && shmBytes_ >= bytes) return true;
    releaseSegment();
    const auto segment = attachSharedSegment(*connection_, bytes);
    if (!segment) return false;
    shmSegment_ = segment->id;
    shmAddress_ = segment->address;
    shmBytes_ = segment->bytes;
    return true;
}

void X11FrameGrabber::releaseSegment() {
    if (shmSegment_ == 0) return;
    detachSharedSegment(*connection_, {shmSegment_, shmAddress_, shmBytes_});
    shmSegment_ = 0;
    shmAddress_ = nullptr;
    shmBytes_ = 0;
}

Rect X11FrameGrabber::rootBounds(const Rect& rootPixels) {
    if (rootPixels.maxX() <= root_.maxX() && rootPixels.maxY() <= root_.maxY()) return root_;
    auto* raw = connection_->raw();
    if (auto geometry = connection_->waitReply<xcb_get_geometry_reply_t>(xcb_get_geometry(raw, connection_->root()))) {
        root_ = {0, 0, static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    }
    return root_;
}

std::optional<GrabbedImage> X11FrameGrabber::grab(Rect rootPixels) {
    const Rect visible = rootPixels.intersection(rootBounds(rootPixels));
    const int x = static_cast<int>(std::lround(visible.x));
    const int y = static_cast<int>(std::lround(visible.y));
    const int width = static_cast<int>(std::lround(visible.width));
    const int height = static_cast<int>(std::lround(visible.height));
    if (width <= 0 || height <= 0 || connection_->hasError()) return std::nullopt;
    if (shmAvailable_ && ensureSegment(static_cast<size_t>(width) * static_cast<size_t>(height) * 4)) {
        return grabShared(x, y, width, height);
    }
    if (shmAvailable_) {
        shmAvailable_ = false;
        logger.info("no MIT-SHM segment could be shared with the X server: the screen is read with GetImage");
    }
    return grabPlain(x, y, width, height);
}

std::shared_ptr<PixelStorageAllocator> X11FrameGrabber::sharedMemoryAllocator() const { return allocator_; }

std::optional<GrabbedImage> X11FrameGrabber::grabInto(Rect rootPixels, PixelBuffer& target) {
    if (!allocator_ || target.format() != PixelFormat::bgra || connection_->hasError()) return std::nullopt;
    const int x = static_cast<int>(std::lround(rootPixels.x));
    const int y = static_cast<int>(std::lround(rootPixels.y));
    const int width = static_cast<int>(std::lround(rootPixels.width));
    const int height = static_cast<int>(std::lround(rootPixels.height));
    const auto& plane = target.plane(0);
    // The server writes rows as wide as it grabs: a padded row is grabbed
    // whole (2420 pixels sit in rows of 2432).
    const int rowWidth = static_cast<int>(plane.bytesPerRow / 4);
    const Rect row{static_cast<double>(x), static_cast<double>(y), static_cast<double>(rowWidth),
                   static_cast<double>(height)};
    const Rect root = rootBounds(row);
    if (x < 0 || y < 0 || width != target.width() || height != target.height() || plane.bytesPerRow % 4 != 0 ||
        row.maxX() > root.maxX() || row.maxY() > root.maxY()) {
        return std::nullopt;
    }
    // A buffer's block starts its segment: its first plane is at offset 0.
    const auto segment = allocator_->segmentAt(plane.data);
    if (!segment) return std::nullopt;
    auto reply = connection_->waitReply<xcb_shm_get_image_reply_t>(
        xcb_shm_get_image(connection_->raw(), connection_->root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(rowWidth), static_cast<uint16_t>(height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0));
    if (!reply) return std::nullopt;
    return GrabbedImage{plane.data, width, height, plane.bytesPerRow};
}

std::optional<GrabbedImage> X11FrameGrabber::grabShared(int x, int y, int width, int height) {
    auto reply = connection_->waitReply<xcb_shm_get_image_reply_t>(xcb_shm_get_image(
        connection_->raw(), connection_->root(), static_cast<int16_t>(x), static_cast<int16_t>(y),
        static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment_, 0));
    if (!reply) return std::nullopt;
    return GrabbedImage{shmAddress_, width, height, static_cast<size_t>(width) * 4};
}

std::optional<GrabbedImage> X11FrameGrabber::grabPlain(int x, int y, int width, int height) {
    auto reply = connection_->waitReply<xcb_get_image_reply_t>(
        xcb_get_image(connection_->raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root(), static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u));
    if (!reply) return std::nullopt;
    const auto length = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
    const size_t bytesPerRow = static_cast<size_t>(width) * 4;
    if (length < bytesPerRow * static_cast<size_t>(height)) return std::nullopt;
    const uint8_t* data = xcb_get_image_data(reply.get());
    plainReply_.reset(reinterpret_cast<uint8_t*>(reply.release()));
    return GrabbedImage{data, width, height, bytesPerRow};
}

}  // namespace orvane
