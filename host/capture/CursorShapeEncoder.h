#pragma once

#include <cstdint>
#include <optional>

#include "core/common/Bytes.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/RgbaImage.h"

namespace orvane {

// One cursor shape ready to send: a PNG, its pixel size and the hot spot in
// PNG pixels from the top-left corner, named by its hash.
struct CachedCursorShape {
    uint64_t hash = 0;
    float hotSpotX = 0;
    float hotSpotY = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    Bytes pngData{};
    friend bool operator==(const CachedCursorShape&, const CachedCursorShape&) = default;
};

// How a cursor picture becomes a shape: its identity hash and its PNG within
// a byte budget. Pure; the cursor tracker runs it on its shape queue.
struct CursorShapeEncoder {
    // Budgets below this use the small candidates.
    static constexpr int64_t largeBudgetBytes = 4000;

    // FNV-1a over the bitmap's pixel size and the hot spot (each rounded half
    // away from zero, clamped to ±4096, 0 when not finite, fed as a whole
    // 64-bit value), then over at most 2048 pixel bytes sampled at an even
    // stride (every byte below 2048). Never 0: 0 becomes 1.
    static uint64_t shapeHash(const RgbaImage& bitmap, Point hotSpot);

    // The PNG of the bitmap drawn at the first candidate size whose file fits
    // `budgetBytes` (the last candidate is kept whatever its size). The
    // candidates for the longer side are 48, 40, 32, 24 pixels at most 1.5×
    // the point size under a budget of 4000, else 128, 96, 64, 48, 32 at most
    // 4×; no side under 8 pixels. `sizePoints` is the cursor's size in
    // points (under 1 counts as 1). The hash is left 0 for the caller. None
    // when no candidate could be drawn and written.
    static std::optional<CachedCursorShape> encode(const RgbaImage& bitmap, Size sizePoints, Point hotSpot,
                                                   int64_t budgetBytes);
};

}  // namespace orvane
