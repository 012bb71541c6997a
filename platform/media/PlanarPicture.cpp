#include "platform/media/PlanarPicture.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/common/Check.h"

namespace orvane {

namespace {

// One sample as the target wants it, from an 8-bit sample or from a P010 word
// (10 bits in the high bits).
template <bool SourceTenBit, bool TargetTenBit>
inline uint32_t sampleValue(uint32_t source) {
    if constexpr (SourceTenBit && TargetTenBit) return source >> 6;
    if constexpr (SourceTenBit && !TargetTenBit) return std::min(((source >> 6) + 2) >> 2, 255u);
    if constexpr (!SourceTenBit && TargetTenBit) return source << 2;
    return source;
}

template <bool SourceTenBit>
using SourceSample = std::conditional_t<SourceTenBit, uint16_t, uint8_t>;
template <bool TargetTenBit>
using TargetSample = std::conditional_t<TargetTenBit, uint16_t, uint8_t>;

template <bool SourceTenBit, bool TargetTenBit>
void copyRow(const uint8_t* sourceRow, uint8_t* targetRow, int count) {
    const auto* in = reinterpret_cast<const SourceSample<SourceTenBit>*>(sourceRow);
    auto* out = reinterpret_cast<TargetSample<TargetTenBit>*>(targetRow);
    for (int x = 0; x < count; ++x) {
        out[x] = static_cast<TargetSample<TargetTenBit>>(sampleValue<SourceTenBit, TargetTenBit>(in[x]));
    }
}

template <bool SourceTenBit, bool TargetTenBit>
void splitRow(const uint8_t* sourceRow, uint8_t* cbRow, uint8_t* crRow, int count) {
    const auto* in = reinterpret_cast<const SourceSample<SourceTenBit>*>(sourceRow);
    auto* cb = reinterpret_cast<TargetSample<TargetTenBit>*>(cbRow);
    auto* cr = reinterpret_cast<TargetSample<TargetTenBit>*>(crRow);
    for (int x = 0; x < count; ++x) {
        cb[x] = static_cast<TargetSample<TargetTenBit>>(sampleValue<SourceTenBit, TargetTenBit>(in[2 * x]));
        cr[x] = static_cast<TargetSample<TargetTenBit>>(sampleValue<SourceTenBit, TargetTenBit>(in[2 * x + 1]));
    }
}

// Cb and Cr of one interleaved row, each sample as it is.
template <class Sample>
void splitRowAsIs(const uint8_t* sourceRow, uint8_t* cbRow, uint8_t* crRow, int count) {
    const auto* in = reinterpret_cast<const Sample*>(sourceRow);
    auto* cb = reinterpret_cast<Sample*>(cbRow);
    auto* cr = reinterpret_cast<Sample*>(crRow);
    for (int x = 0; x < count; ++x) {
        cb[x] = in[2 * x];
        cr[x] = in[2 * x + 1];
    }
}

bool isTenBit(PixelFormat format) { return format == PixelFormat::yuv420v10 || format == PixelFormat::yuv422v10; }

// The source chroma row that serves target chroma row `row`.
int sourceChromaRow(const PixelBuffer& source, int row, bool target422) {
    const bool source422 = source.format() == PixelFormat::yuv422v10;
    if (source422 == target422) return row;
    return source422 ? 2 * row : row / 2;
}

void checkSource(const PixelBuffer& source, int width, int height) {
    ORVANE_CHECK(source.format() != PixelFormat::bgra) << "bi-planar video frame expected";
    ORVANE_CHECK(source.width() >= width && source.height() >= height)
        << "source " << source.width() << "x" << source.height() << " for " << width << "x" << height;
}

template <bool SourceTenBit, bool TargetTenBit>
void convertPlanes(const PixelBuffer& source, PlanarPicture& target) {
    const auto& format = target.format();
    const auto& luma = source.plane(0);
    for (int y = 0; y < format.height; ++y) {
        copyRow<SourceTenBit, TargetTenBit>(luma.data + static_cast<size_t>(y) * luma.bytesPerRow,
                                            target.plane(0) + static_cast<size_t>(y) * target.stride(0), format.width);
    }
    const auto& chroma = source.plane(1);
    for (int y = 0; y < target.planeHeight(1); ++y) {
        const int from = sourceChromaRow(source, y, format.chroma422);
        splitRow<SourceTenBit, TargetTenBit>(chroma.data + static_cast<size_t>(from) * chroma.bytesPerRow,
                                             target.plane(1) + static_cast<size_t>(y) * target.stride(1),
                                             target.plane(2) + static_cast<size_t>(y) * target.stride(2),
                                             target.planeWidth(1));
    }
}

}  // namespace

void PlanarPicture::reset(Format format) {
    ORVANE_CHECK(format.width > 0 && format.height > 0 && format.width % 2 == 0 &&
                 (format.chroma422 || format.height % 2 == 0))
        << "planar picture " << format.width << "x" << format.height;
    format_ = format;
    for (size_t p = 0; p < planes_.size(); ++p) planes_[p].resize(stride(p) * static_cast<size_t>(planeHeight(p)));
}

int PlanarPicture::planeHeight(size_t plane) const {
    return plane == 0 || format_.chroma422 ? format_.height : format_.height / 2;
}

void convertToPlanar(const PixelBuffer& source, PlanarPicture& target) {
    checkSource(source, target.format().width, target.format().height);
    const bool sourceTenBit = isTenBit(source.format());
    if (sourceTenBit && target.format().tenBit) return convertPlanes<true, true>(source, target);
    if (sourceTenBit) return convertPlanes<true, false>(source, target);
    if (target.format().tenBit) return convertPlanes<false, true>(source, target);
    convertPlanes<false, false>(source, target);
}

bool hasPlanarChromaLayout(PixelFormat source, const PlanarPicture::Format& format) {
    if (!format.tenBit) return source == PixelFormat::yuv420v8 && !format.chroma422;
    return source == (format.chroma422 ? PixelFormat::yuv422v10 : PixelFormat::yuv420v10);
}

void splitChroma(const PixelBuffer& source, PlanarPicture& target) {
    const auto& format = target.format();
    checkSource(source, format.width, format.height);
    ORVANE_CHECK(hasPlanarChromaLayout(source.format(), format)) << "chroma layout differs from the target's";
    const auto& chroma = source.plane(1);
    for (int y = 0; y < target.planeHeight(1); ++y) {
        const uint8_t* in = chroma.data + static_cast<size_t>(y) * chroma.bytesPerRow;
        uint8_t* cb = target.plane(1) + static_cast<size_t>(y) * target.stride(1);
        uint8_t* cr = target.plane(2) + static_cast<size_t>(y) * target.stride(2);
        if (format.tenBit) {
            splitRowAsIs<uint16_t>(in, cb, cr, target.planeWidth(1));
        } else {
            splitRowAsIs<uint8_t>(in, cb, cr, target.planeWidth(1));
        }
    }
}

void convertToNV12(const PixelBuffer& source, PixelBuffer& target) {
    ORVANE_CHECK(target.format() == PixelFormat::yuv420v8) << "NV12 target expected";
    checkSource(source, target.width(), target.height());
    const bool sourceTenBit = isTenBit(source.format());
    const auto& inLuma = source.plane(0);
    const auto& outLuma = target.plane(0);
    for (int y = 0; y < target.height(); ++y) {
        const uint8_t* in = inLuma.data + static_cast<size_t>(y) * inLuma.bytesPerRow;
        uint8_t* out = outLuma.data + static_cast<size_t>(y) * outLuma.bytesPerRow;
        if (sourceTenBit) {
            copyRow<true, false>(in, out, target.width());
        } else {
            std::memcpy(out, in, static_cast<size_t>(target.width()));
        }
    }
    const auto& inChroma = source.plane(1);
    const auto& outChroma = target.plane(1);
    for (int y = 0; y < outChroma.height; ++y) {
        const int from = sourceChromaRow(source, y, false);
        const uint8_t* in = inChroma.data + static_cast<size_t>(from) * inChroma.bytesPerRow;
        uint8_t* out = outChroma.data + static_cast<size_t>(y) * outChroma.bytesPerRow;
        // Cb and Cr stay interleaved: one row of pairs is 2 × width / 2 samples.
        if (sourceTenBit) {
            copyRow<true, false>(in, out, 2 * outChroma.width);
        } else {
            std::memcpy(out, in, 2 * static_cast<size_t>(outChroma.width));
        }
    }
}

}  // namespace orvane
