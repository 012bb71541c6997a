#include "platform/media/SvgRenderer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <bit>
#include <memory>

namespace orvane {

namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct ObjectUnref {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

std::expected<RgbaImage, ImageError> renderSvg(ByteView svg, uint32_t side) {
    if (side == 0 || side > RgbaImage::maxSide) return std::unexpected(ImageError::invalidArgument);
    GError* rawError = nullptr;
    std::unique_ptr<RsvgHandle, ObjectUnref> handle(rsvg_handle_new_from_data(svg.data(), svg.size(), &rawError));
    std::unique_ptr<GError, ErrorFree> error(rawError);
    if (!handle) return std::unexpected(ImageError::corrupt);

    const int length = static_cast<int>(side);
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, length, length));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected(ImageError::tooLarge);
    {
        std::unique_ptr<cairo_t, CairoDestroy> cairo(cairo_create(surface.get()));
        const RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
        if (!rsvg_handle_render_document(handle.get(), cairo.get(), &viewport, &rawError)) {
            error.reset(rawError);
            return std::unexpected(ImageError::corrupt);
        }
    }
    cairo_surface_flush(surface.get());

    // Cairo keeps premultiplied ARGB in native 32-bit words: B, G, R, A in
    // memory on a little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    RgbaImage image = RgbaImage::transparent(side, side);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (uint32_t y = 0; y < side; ++y) {
        const unsigned char* row = data + static_cast<size_t>(stride) * y;
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* out = image.pixels.data() + (size_t{y} * side + x) * 4;
            out[0] = row[4 * x + 2];
            out[1] = row[4 * x + 1];
            out[2] = row[4 * x + 0];
            out[3] = row[4 * x + 3];
        }
    }
    return image;
}

}  // namespace orvane
