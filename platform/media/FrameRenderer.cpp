#include "platform/media/FrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

namespace {

// Luma weights of BT.709 and the Cb and Cr scale factors 2(1 − Kb), 2(1 − Kr).
constexpr double kr = 0.2126, kg = 0.7152, kb = 0.0722;
constexpr double cbScale = 1.8556, crScale = 1.5748;

uint32_t quantise(double value, double offset, double range) {
    return static_cast<uint32_t>(std::lround(offset + value * range));
}

template <class T>
void fillSamples(uint8_t* row, int from, int to, uint32_t value) {
    auto* first = reinterpret_cast<T*>(row);
    std::fill(first + from, first + to, static_cast<T>(value));
}

// Fills samples [from, to) of one row with a pattern `bytes` wide.
void fillRow(uint8_t* row, size_t bytes, int from, int to, uint32_t value) {
    if (from >= to) return;
    switch (bytes) {
        case 1: fillSamples<uint8_t>(row, from, to, value); break;
        case 2: fillSamples<uint16_t>(row, from, to, value); break;
        default: fillSamples<uint32_t>(row, from, to, value); break;
    }
}

// Every row of a band is the same: paint the first and copy it down, which costs
// one memcpy a row instead of a store a sample.
template <class PaintRow>
void fillRows(const PixelBuffer::Plane& plane, size_t bytesPerSample, int from, int to, PaintRow paintRow) {
    if (from >= to) return;
    const size_t used = std::min(plane.bytesPerRow, static_cast<size_t>(plane.width) * bytesPerSample);
    uint8_t* first = plane.data + static_cast<size_t>(from) * plane.bytesPerRow;
    paintRow(first);
    for (int y = from + 1; y < to; ++y)
        std::memcpy(plane.data + static_cast<size_t>(y) * plane.bytesPerRow, first, used);
}

int toPixel(double value, int low, int high) {
    if (!std::isfinite(value)) return low;
    return static_cast<int>(std::lround(std::clamp(value, static_cast<double>(low), static_cast<double>(high))));
}

void sortUnique(std::vector<int>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

VideoRangeColour videoRangeColour(uint32_t rgb, int bits) {
    const double r = ((rgb >> 16) & 0xFF) / 255.0;
    const double g = ((rgb >> 8) & 0xFF) / 255.0;
    const double b = (rgb & 0xFF) / 255.0;
    const double y = kr * r + kg * g + kb * b;
    const double scale = bits == 10 ? 4.0 : 1.0;
    return {quantise(y, 16 * scale, 219 * scale), quantise((b - y) / cbScale, 128 * scale, 224 * scale),
            quantise((r - y) / crScale, 128 * scale, 224 * scale)};
}

void FrameRenderer::addRect(PixelRect rect) {
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) return;
    auto same = std::find_if(rects_.begin(), rects_.end(), [&](const PixelRect& r) { return r.rgb == rect.rgb; });
    if (same != rects_.end()) {
        rect.samples = same->samples;
    } else if (format_ == PixelFormat::bgra) {
        rect.samples.luma = 0xFF000000u | rect.rgb;  // B, G, R, A in memory order
    } else if (format_ == PixelFormat::yuv420v8) {
        const auto c = videoRangeColour(rect.rgb, 8);
        rect.samples = {c.y, c.cb | (c.cr << 8)};
    } else {
        const auto c = videoRangeColour(rect.rgb, 10);
        rect.samples = {c.y << 6, (c.cb << 6) | ((c.cr << 6) << 16)};
    }
    rects_.push_back(rect);
}

void FrameRenderer::collectRects(const RenderScene& scene, int width, int height) {
    rects_.clear();
    const Rect& area = scene.area;
    if (area.width > 0 && area.height > 0 && area.isFinite()) {
        const double scale = std::min(width / area.width, height / area.height);
        const double left = (width - area.width * scale) / 2;
        const double top = (height - area.height * scale) / 2;
        const int cx0 = toPixel(left, 0, width), cx1 = toPixel(left + area.width * scale, 0, width);
        const int cy0 = toPixel(top, 0, height), cy1 = toPixel(top + area.height * scale, 0, height);
        for (const auto& layer : scene.layers) {
            const Rect& r = layer.bounds;
            addRect({toPixel(left + (r.x - area.x) * scale, cx0, cx1), toPixel(top + (r.y - area.y) * scale, cy0, cy1),
                     toPixel(left + (r.maxX() - area.x) * scale, cx0, cx1),
                     toPixel(top + (r.maxY() - area.y) * scale, cy0, cy1), layer.rgb});
        }
        addRect({cx0, cy0, cx1, cy1, scene.backgroundRGB});
    }
    addRect({0, 0, width, height, 0x000000});  // the bars
}

void FrameRenderer::buildSpans(int y0, int y1) {
    spans_.clear();
    for (size_t c = 0; c + 1 < xs_.size(); ++c) {
        const int x0 = xs_[c], x1 = xs_[c + 1];
        // The first rectangle (front to back) covering the cell; the bars cover all.
        auto top = std::find_if(rects_.begin(), rects_.end(), [&](const PixelRect& r) {
            return r.x0 <= x0 && r.x1 >= x1 && r.y0 <= y0 && r.y1 >= y1;
        });
        if (!spans_.empty() && spans_.back().rgb == top->rgb && spans_.back().x1 == x0) {
            spans_.back().x1 = x1;
        } else {
            spans_.push_back({x0, x1, top->rgb, top->samples});
        }
    }
}

void FrameRenderer::fillBand(PixelBuffer& buffer, int y0, int y1) const {
    const auto format = buffer.format();
    const auto& luma = buffer.plane(0);
    const size_t lumaBytes = planeLayout(format, 0).bytesPerSample;
    fillRows(luma, lumaBytes, y0, y1, [&](uint8_t* row) {
        for (const auto& span : spans_) fillRow(row, lumaBytes, span.x0, span.x1, span.samples.luma);
    });
    if (buffer.planeCount() < 2) return;
    const auto layout = planeLayout(format, 1);
    const auto& chroma = buffer.plane(1);
    // Chroma row r takes luma row r × heightDivisor; this band owns the rows whose source row it holds.
    const int divisor = layout.heightDivisor;
    const int r0 = (y0 + divisor - 1) / divisor, r1 = std::min((y1 + divisor - 1) / divisor, chroma.height);
    fillRows(chroma, layout.bytesPerSample, r0, r1, [&](uint8_t* row) {
        for (const auto& span : spans_) {
            fillRow(row, layout.bytesPerSample, (span.x0 + 1) / 2, (span.x1 + 1) / 2, span.samples.chroma);
        }
    });
}

void FrameRenderer::render(const RenderScene& scene, PixelBuffer& buffer) {
    const int width = buffer.width(), height = buffer.height();
    format_ = buffer.format();
    collectRects(scene, width, height);
    xs_.clear();
    ys_.clear();
    for (const auto& rect : rects_) {
        xs_.insert(xs_.end(), {rect.x0, rect.x1});
        ys_.insert(ys_.end(), {rect.y0, rect.y1});
    }
    sortUnique(xs_);
    sortUnique(ys_);
    for (size_t b = 0; b + 1 < ys_.size(); ++b) {
        buildSpans(ys_[b], ys_[b + 1]);
        fillBand(buffer, ys_[b], ys_[b + 1]);
    }
}

}  // namespace orvane
