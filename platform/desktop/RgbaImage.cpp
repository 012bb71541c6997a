#include "platform/desktop/RgbaImage.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Catmull-Rom (the cubic with B = 0, C = 0.5): sharp, with little ringing.
double catmullRom(double x) {
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

// The source pixels one output pixel of an axis draws from, with their weights.
struct Contribution {
    uint32_t first = 0;
    std::vector<float> weights{};
};

std::vector<Contribution> contributions(uint32_t sourceSize, uint32_t targetSize) {
    const double scale = static_cast<double>(targetSize) / sourceSize;
    // Shrinking stretches the kernel over 1/scale source pixels (a low-pass
    // filter at the new sampling rate); enlarging keeps it at 2 pixels.
    const double stretch = scale < 1 ? 1 / scale : 1;
    const double support = 2 * stretch;
    std::vector<Contribution> result(targetSize);
    for (uint32_t i = 0; i < targetSize; ++i) {
        const double centre = (i + 0.5) / scale - 0.5;
        const auto low = static_cast<int64_t>(std::floor(centre - support)) + 1;
        const auto high = static_cast<int64_t>(std::floor(centre + support));
        const int64_t first = std::clamp<int64_t>(low, 0, sourceSize - 1);
        const int64_t last = std::clamp<int64_t>(high, 0, sourceSize - 1);
        auto& contribution = result[i];
        contribution.first = static_cast<uint32_t>(first);
        contribution.weights.assign(static_cast<size_t>(last - first + 1), 0.0f);
        double total = 0;
        // Taps beyond an edge fold onto the edge pixel, so the borders keep their weight.
        for (int64_t tap = low; tap <= high; ++tap) {
            const double weight = catmullRom((tap - centre) / stretch);
            const int64_t source = std::clamp<int64_t>(tap, first, last);
            contribution.weights[static_cast<size_t>(source - first)] += static_cast<float>(weight);
            total += weight;
        }
        if (total != 0) {
            for (auto& weight : contribution.weights) weight = static_cast<float>(weight / total);
        }
    }
    return result;
}

uint8_t toByte(float value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

std::optional<RgbaImage> scaleImage(const RgbaImage& source, uint32_t width, uint32_t height) {
    if (!source.isWellFormed() || width == 0 || height == 0 || width > RgbaImage::maxSide ||
        height > RgbaImage::maxSide) {
        return std::nullopt;
    }
    if (width == source.width && height == source.height) return source;

    const auto columns = contributions(source.width, width);
    const auto rows = contributions(source.height, height);

    // Horizontal pass into floats, then the vertical pass into bytes.
    std::vector<float> across(size_t{4} * width * source.height, 0.0f);
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t* sourceRow = source.pixels.data() + size_t{4} * source.width * y;
        float* out = across.data() + size_t{4} * width * y;
        for (uint32_t x = 0; x < width; ++x) {
            const auto& contribution = columns[x];
            for (size_t k = 0; k < contribution.weights.size(); ++k) {
                const uint8_t* pixel = sourceRow + size_t{4} * (contribution.first + k);
                for (int c = 0; c < 4; ++c) out[4 * x + c] += contribution.weights[k] * pixel[c];
            }
        }
    }
    RgbaImage result = RgbaImage::transparent(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        const auto& contribution = rows[y];
        uint8_t* out = result.pixels.data() + size_t{4} * width * y;
        for (uint32_t x = 0; x < width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < contribution.weights.size(); ++k) {
                const float* pixel = across.data() + size_t{4} * (width * (contribution.first + k) + x);
                for (int c = 0; c < 4; ++c) sum[c] += contribution.weights[k] * pixel[c];
            }
            // The cubic overshoots at hard edges; a colour above its alpha
            // would not be a premultiplied pixel.
            const uint8_t alpha = toByte(sum[3]);
            for (int c = 0; c < 3; ++c) out[4 * x + c] = std::min(toByte(sum[c]), alpha);
            out[4 * x + 3] = alpha;
        }
    }
    return result;
}

}  // namespace orvane
