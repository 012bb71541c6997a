#include "host/capture/CursorShapeEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "platform/media/PngEncoder.h"

namespace orvane {

namespace {

constexpr uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t fnvPrime = 0x100000001b3ULL;
constexpr size_t hashSampleBytes = 2048;

int64_t hashedInteger(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int64_t>(std::clamp(std::round(value), -4096.0, 4096.0));  // round: half away from zero
}

struct Candidates {
    std::span<const int> sides;
    double scaleCap;
};

Candidates candidatesFor(int64_t budgetBytes) {
    static constexpr std::array<int, 4> small = {48, 40, 32, 24};
    static constexpr std::array<int, 5> large = {128, 96, 64, 48, 32};
    if (budgetBytes < CursorShapeEncoder::largeBudgetBytes) return {small, 1.5};
    return {large, 4.0};
}

uint32_t pixelSide(double points, double scale) {
    return static_cast<uint32_t>(std::max(8L, std::lround(points * scale)));
}

}  // namespace

uint64_t CursorShapeEncoder::shapeHash(const RgbaImage& bitmap, Point hotSpot) {
    uint64_t hash = fnvOffsetBasis;
    for (int64_t value : {hashedInteger(bitmap.width), hashedInteger(bitmap.height), hashedInteger(hotSpot.x),
                          hashedInteger(hotSpot.y)}) {
        hash ^= static_cast<uint64_t>(value);
        hash *= fnvPrime;
    }
    const size_t length = bitmap.pixels.size();
    const size_t stride = length < hashSampleBytes ? 1 : length / hashSampleBytes;
    for (size_t offset = 0; offset < length; offset += stride) {
        hash ^= bitmap.pixels[offset];
        hash *= fnvPrime;
    }
    return hash == 0 ? 1 : hash;
}

std::optional<CachedCursorShape> CursorShapeEncoder::encode(const RgbaImage& bitmap, Size sizePoints, Point hotSpot,
                                                            int64_t budgetBytes) {
    const double width = std::max(sizePoints.width, 1.0);
    const double height = std::max(sizePoints.height, 1.0);
    const auto candidates = candidatesFor(budgetBytes);
    for (size_t i = 0; i < candidates.sides.size(); ++i) {
        const double scale = std::min(candidates.sides[i] / std::max(width, height), candidates.scaleCap);
        const uint32_t pixelWidth = pixelSide(width, scale);
        const uint32_t pixelHeight = pixelSide(height, scale);
        auto drawn = scaleImage(bitmap, pixelWidth, pixelHeight);
        if (!drawn) continue;
        auto png = encodePng(*drawn);
        if (!png) continue;
        const bool last = i + 1 == candidates.sides.size();
        if (static_cast<int64_t>(png->size()) > budgetBytes && !last) continue;
        return CachedCursorShape{.hotSpotX = static_cast<float>(hotSpot.x * pixelWidth / width),
                                 .hotSpotY = static_cast<float>(hotSpot.y * pixelHeight / height),
                                 .width = static_cast<uint16_t>(pixelWidth),
                                 .height = static_cast<uint16_t>(pixelHeight),
                                 .pngData = std::move(*png)};
    }
    return std::nullopt;
}

}  // namespace orvane
