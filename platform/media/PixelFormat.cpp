#include "platform/media/PixelFormat.h"

#include "core/common/Check.h"

namespace orvane {

std::string_view fourCharCode(PixelFormat format) {
    switch (format) {
        case PixelFormat::yuv420v8: return "420v";
        case PixelFormat::yuv420v10: return "x420";
        case PixelFormat::yuv422v10: return "x422";
        case PixelFormat::bgra: return "BGRA";
    }
    return "????";
}

size_t planeCount(PixelFormat format) { return format == PixelFormat::bgra ? 1 : 2; }

PlaneLayout planeLayout(PixelFormat format, size_t plane) {
    ORVANE_CHECK(plane < planeCount(format)) << "plane " << plane << " of " << fourCharCode(format);
    switch (format) {
        case PixelFormat::yuv420v8: return plane == 0 ? PlaneLayout{1, 1, 1} : PlaneLayout{2, 2, 2};
        case PixelFormat::yuv420v10: return plane == 0 ? PlaneLayout{1, 1, 2} : PlaneLayout{2, 2, 4};
        case PixelFormat::yuv422v10: return plane == 0 ? PlaneLayout{1, 1, 2} : PlaneLayout{2, 1, 4};
        case PixelFormat::bgra: return PlaneLayout{1, 1, 4};
    }
    ORVANE_UNREACHABLE("pixel format");
}

}  // namespace orvane
