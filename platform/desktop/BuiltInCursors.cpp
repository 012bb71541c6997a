#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "platform/desktop/CursorImage.h"

// The built-in cursors are drawn here from outlines in points, black with a
// white border one point wide, anti-aliased by 4 × 4 supersampling, at 1× and
// 2×. They only need to look like cursors and differ from each other.
namespace orvane {

namespace {

using Polygon = std::vector<Point>;

struct ShapeOutline {
    Size size;
    Point hotSpot;
    std::vector<Polygon> fill;  // their union is the black part
};

Polygon box(double left, double top, double right, double bottom) {
    return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

ShapeOutline outline(CursorShape shape) {
    switch (shape) {
        case CursorShape::arrow:
            return {
                {32, 32}, {5, 4}, {{{5, 4}, {5, 26}, {10.5, 21.5}, {14, 29}, {17, 27.6}, {13.6, 20.2}, {20.5, 20.2}}}};
        case CursorShape::iBeam: return {{16, 32}, {8, 16}, {box(7, 5, 9, 27), box(4, 3, 12, 5), box(4, 27, 12, 29)}};
        case CursorShape::pointingHand:
            return {{32, 32},
                    {13, 3},
                    {box(11, 3, 15, 17),
                     box(15, 10, 19, 17),
                     box(19, 11, 23, 17),
                     box(23, 12, 26, 18),
                     box(8, 15, 26, 28),
                     {{4, 17}, {8, 15}, {10, 22}, {8, 24}}}};
        case CursorShape::crosshair: return {{24, 24}, {12, 12}, {box(2, 11, 22, 13), box(11, 2, 13, 22)}};
    }
    return outline(CursorShape::arrow);
}

bool inside(const Polygon& polygon, Point point) {
    bool in = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point a = polygon[i], b = polygon[j];
        if ((a.y > point.y) != (b.y > point.y) && point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x) {
            in = !in;
        }
    }
    return in;
}

bool insideAny(const std::vector<Polygon>& polygons, Point point) {
    for (const auto& polygon : polygons) {
        if (inside(polygon, point)) return true;
    }
    return false;
}

// Within one point of the fill: the white border.
bool nearAny(const std::vector<Polygon>& polygons, Point point) {
    static constexpr double d = 0.7071;
    static constexpr std::array<Point, 9> offsets = {Point{0, 0}, {1, 0},  {-1, 0}, {0, 1},  {0, -1},
                                                     {d, d},      {d, -d}, {-d, d}, {-d, -d}};
    for (const auto& offset : offsets) {
        if (insideAny(polygons, {point.x + offset.x, point.y + offset.y})) return true;
    }
    return false;
}

RgbaImage draw(const ShapeOutline& shape, uint32_t scale) {
    constexpr int samples = 4;
    const auto width = static_cast<uint32_t>(shape.size.width) * scale;
    const auto height = static_cast<uint32_t>(shape.size.height) * scale;
    RgbaImage image = RgbaImage::transparent(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            int black = 0, covered = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const Point at{(x + (sx + 0.5) / samples) / scale, (y + (sy + 0.5) / samples) / scale};
                    if (insideAny(shape.fill, at)) {
                        ++black;
                        ++covered;
                    } else if (nearAny(shape.fill, at)) {
                        ++covered;
                    }
                }
            }
            // Premultiplied: the white part contributes its coverage to the
            // colour, the black part only to the alpha.
            const auto white = static_cast<uint8_t>(std::lround(255.0 * (covered - black) / (samples * samples)));
            const auto alpha = static_cast<uint8_t>(std::lround(255.0 * covered / (samples * samples)));
            uint8_t* pixel = image.pixels.data() + size_t{4} * (size_t{width} * y + x);
            pixel[0] = pixel[1] = pixel[2] = white;
            pixel[3] = alpha;
        }
    }
    return image;
}

SystemCursor makeCursor(CursorShape shape) {
    const auto outlined = outline(shape);
    return {CursorImage::make(outlined.size, {draw(outlined, 1), draw(outlined, 2)}), outlined.hotSpot};
}

}  // namespace

SystemCursor builtInCursor(CursorShape shape) {
    static const std::array<SystemCursor, 4> cursors = {makeCursor(CursorShape::arrow), makeCursor(CursorShape::iBeam),
                                                        makeCursor(CursorShape::pointingHand),
                                                        makeCursor(CursorShape::crosshair)};
    return cursors[static_cast<size_t>(shape)];
}

}  // namespace orvane
