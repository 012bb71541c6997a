#include "platform/x11/X11CursorSource.h"

#include <xcb/xfixes.h>

namespace orvane {

X11CursorSource::X11CursorSource(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays)
    : connection_(std::move(connection)), displays_(std::move(displays)) {
    auto* raw = connection_->raw();
    const auto* extension = xcb_get_extension_data(raw, &xcb_xfixes_id);
    if (extension == nullptr || extension->present == 0) return;
    // XFixes answers nothing else before its version is asked.
    hasXFixes_ =
        connection_->waitReply<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(raw, 4, 0)) != nullptr;
}

std::optional<Point> X11CursorSource::pointerLocation() const {
    auto reply =
        connection_->waitReply<xcb_query_pointer_reply_t>(xcb_query_pointer(connection_->raw(), connection_->root()));
    if (!reply) return std::nullopt;
    const Point origin = displays_->globalOrigin();
    return Point{reply->root_x - origin.x, reply->root_y - origin.y};
}

std::optional<SystemCursor> X11CursorSource::currentSystemCursor() const {
    if (!hasXFixes_) return std::nullopt;
    auto reply =
        connection_->waitReply<xcb_xfixes_get_cursor_image_reply_t>(xcb_xfixes_get_cursor_image(connection_->raw()));
    if (!reply) return std::nullopt;
    std::lock_guard guard(mutex_);
    if (auto known = bySerial_.find(reply->cursor_serial); known != bySerial_.end()) return known->second;
    const uint32_t width = reply->width, height = reply->height;
    const auto count = static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()));
    if (width == 0 || height == 0 || width > RgbaImage::maxSide || height > RgbaImage::maxSide ||
        count != size_t{width} * height) {
        return std::nullopt;
    }
    // XFixes gives premultiplied ARGB words; the image wants R, G, B, A bytes.
    RgbaImage bitmap{width, height, std::vector<uint8_t>(count * 4)};
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    for (size_t i = 0; i < count; ++i) {
        bitmap.pixels[4 * i] = static_cast<uint8_t>(argb[i] >> 16);
        bitmap.pixels[4 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
        bitmap.pixels[4 * i + 2] = static_cast<uint8_t>(argb[i]);
        bitmap.pixels[4 * i + 3] = static_cast<uint8_t>(argb[i] >> 24);
    }
    SystemCursor cursor{
        .image = CursorImage::make({static_cast<double>(width), static_cast<double>(height)}, {std::move(bitmap)}),
        .hotSpot = {static_cast<double>(std::min<uint16_t>(reply->xhot, static_cast<uint16_t>(width))),
                    static_cast<double>(std::min<uint16_t>(reply->yhot, static_cast<uint16_t>(height)))}};
    if (bySerial_.size() >= keptSerials) bySerial_.erase(bySerial_.begin());
    bySerial_.emplace(reply->cursor_serial, cursor);
    return cursor;
}

SystemCursor X11CursorSource::arrowCursor() const { return builtInCursor(CursorShape::arrow); }

}  // namespace orvane
