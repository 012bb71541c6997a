#include "host/capture/NightShiftTint.h"

#include <algorithm>

#include "core/common/Check.h"

// The entry points of the row loops are built twice on x86-64, for the
// baseline and for AVX2 with FMA, and the loader picks one per processor.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORVANE_TINT_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ORVANE_TINT_CLONES
#endif

namespace orvane {

namespace {

// BT.709: R = Y + 1.5748 Cr, G = Y − 0.187324 Cb − 0.468124 Cr, B = Y + 1.8556 Cb.
constexpr float kRCr = 1.5748f;
constexpr float kGCb = -0.187324f;
constexpr float kGCr = -0.468124f;
constexpr float kBCb = 1.8556f;
constexpr float kYR = 0.2126f;
constexpr float kYG = 0.7152f;
constexpr float kYB = 0.0722f;

// The uniforms folded into multiply-adds on raw samples and output codes.
// Y = clamp(sample × inLumaScale + inLumaOffset, 0, 1); Y' = yR R + yG G + yB B
// with the gains folded into the BT.709 weights; an output code is value ×
// outScale + outOffset, truncated, where the offsets carry the + 0.5 of
// rounding to the nearest code.
//
// With R, G, B clamped to 0…1 and gains within 0…1, Y' stays within 0…1, so
// its code stays within video range (at most 235.5 or 940.5 before
// truncation) and needs no clamp; Cb' and Cr' stay within ±0.5 likewise, but
// their codes are clamped all the same, once per block.
struct TintConstants {
    float inLumaScale, inLumaOffset;
    float inChromaScale, inChromaOffset;
    float gainR, gainG, gainB;
    float yR, yG, yB;
    float outLumaScale, outLumaOffset;
    float outChromaScale, outChromaOffset;
    float outMax;
};

TintConstants constantsFor(const NightShiftUniforms& u, bool tenBit) {
    const float wordMax = tenBit ? 65535.0f : 255.0f;
    // Codes per unit fraction: a 10-bit code is 1/64 of a 16-bit word.
    const float codesPerUnit = tenBit ? 65535.0f / 64.0f : 255.0f;
    return {.inLumaScale = u.yScale / wordMax,
            .inLumaOffset = -u.yBias * u.yScale,
            .inChromaScale = u.cScale / wordMax,
            .inChromaOffset = -u.cBias * u.cScale,
            .gainR = u.gainR,
            .gainG = u.gainG,
            .gainB = u.gainB,
            .yR = kYR * u.gainR,
            .yG = kYG * u.gainG,
            .yB = kYB * u.gainB,
            .outLumaScale = codesPerUnit / u.yScale,
            .outLumaOffset = u.yBias * codesPerUnit + 0.5f,
            .outChromaScale = codesPerUnit / u.cScale,
            .outChromaOffset = u.cBias * codesPerUnit + 0.5f,
            .outMax = tenBit ? 1023.0f : 255.0f};
}

[[gnu::always_inline]] inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

template <class Sample>
[[gnu::always_inline]] inline Sample toCode(float value, const TintConstants& k) {
    constexpr int shift = sizeof(Sample) == 2 ? 6 : 0;
    const float code = std::min(std::max(value, 0.0f), k.outMax);
    return static_cast<Sample>(static_cast<int32_t>(code) << shift);
}

// The warm offsets of one chroma sample: what Cb and Cr add to Y for R, G, B.
struct ChromaOffsets {
    float r, g, b;
};

template <class Sample>
[[gnu::always_inline]] inline ChromaOffsets chromaOffsets(Sample cbSample, Sample crSample, const TintConstants& k) {
    const float cb = static_cast<float>(cbSample) * k.inChromaScale + k.inChromaOffset;
    const float cr = static_cast<float>(crSample) * k.inChromaScale + k.inChromaOffset;
    return {kRCr * cr, kGCb * cb + kGCr * cr, kBCb * cb};
}

template <class Sample>
[[gnu::always_inline]] inline Sample toLumaCode(float value, const TintConstants& k) {
    constexpr int shift = sizeof(Sample) == 2 ? 6 : 0;
    return static_cast<Sample>(static_cast<int32_t>(value * k.outLumaScale + k.outLumaOffset) << shift);
}

// One luma sample: its warmed Y' as an output code; its R, G, B (before the
// gains) are added to the block's sums.
template <class Sample>
[[gnu::always_inline]] inline Sample tintLuma(Sample sample, const ChromaOffsets& o, const TintConstants& k,
                                              float& sumR, float& sumG, float& sumB) {
    const float y = clamp01(static_cast<float>(sample) * k.inLumaScale + k.inLumaOffset);
    const float r = clamp01(y + o.r);
    const float g = clamp01(y + o.g);
    const float b = clamp01(y + o.b);
    sumR += r;
    sumG += g;
    sumB += b;
    return toLumaCode<Sample>(k.yR * r + k.yG * g + k.yB * b, k);
}

// A block's chroma from the averages of its R, G, B, warmed: Cb' = (B − Y') /
// 1.8556 and Cr' = (R − Y') / 1.5748 are linear, so the average of the
// samples' values is the value of the averages.
template <class Sample>
[[gnu::always_inline]] inline void writeChroma(Sample* out, float r, float g, float b, const TintConstants& k) {
    r *= k.gainR;
    g *= k.gainG;
    b *= k.gainB;
    const float y = kYR * r + kYG * g + kYB * b;
    out[0] = toCode<Sample>((b - y) * (1.0f / kBCb) * k.outChromaScale + k.outChromaOffset, k);
    out[1] = toCode<Sample>((r - y) * (1.0f / kRCr) * k.outChromaScale + k.outChromaOffset, k);
}

// The fast rows work through a row of full blocks in runs of `runBlocks`,
// one simple loop at a time over arrays on the stack, so that each loop
// vectorises without running out of registers: the chroma offsets of the
// run, then each luma row of the blocks (adding to the blocks' sums), then
// the blocks' chroma.
constexpr int runBlocks = 256;

struct BlockRun {
    float offsetR[runBlocks], offsetG[runBlocks], offsetB[runBlocks];
    float sumR[runBlocks], sumG[runBlocks], sumB[runBlocks];
};

template <class Sample>
[[gnu::always_inline]] inline void runOffsets(const Sample* __restrict c, int count, BlockRun& run,
                                              const TintConstants& k) {
    for (int x = 0; x < count; ++x) {
        const ChromaOffsets o = chromaOffsets(c[2 * x], c[2 * x + 1], k);
        run.offsetR[x] = o.r;
        run.offsetG[x] = o.g;
        run.offsetB[x] = o.b;
    }
}

// One luma row of the run's blocks, two samples a block. The first row of a
// block sets its sums, a second one adds to them.
template <bool FirstRow, class Sample>
[[gnu::always_inline]] inline void runLumaRow(const Sample* __restrict in, Sample* __restrict out, int count,
                                              BlockRun& run, const TintConstants& k) {
    for (int x = 0; x < count; ++x) {
        const ChromaOffsets o{run.offsetR[x], run.offsetG[x], run.offsetB[x]};
        float r = 0, g = 0, b = 0;
        out[2 * x] = tintLuma(in[2 * x], o, k, r, g, b);
        out[2 * x + 1] = tintLuma(in[2 * x + 1], o, k, r, g, b);
        if constexpr (FirstRow) {
            run.sumR[x] = r;
            run.sumG[x] = g;
            run.sumB[x] = b;
        } else {
            run.sumR[x] += r;
            run.sumG[x] += g;
            run.sumB[x] += b;
        }
    }
}

template <class Sample>
[[gnu::always_inline]] inline void runChroma(Sample* __restrict out, int count, const BlockRun& run, float scale,
                                             const TintConstants& k) {
    for (int x = 0; x < count; ++x) {
        writeChroma(out + 2 * x, run.sumR[x] * scale, run.sumG[x] * scale, run.sumB[x] * scale, k);
    }
}

// Full 2 × 2 blocks of two luma rows (y1 null: 2 × 1 blocks of one row) and
// their chroma row.
template <class Sample>
[[gnu::always_inline]] inline void tintRows(const Sample* y0, const Sample* y1, const Sample* c, Sample* out0,
                                            Sample* out1, Sample* outC, int blocks, const TintConstants& k) {
    BlockRun run;
    for (int x0 = 0; x0 < blocks; x0 += runBlocks) {
        const int count = std::min(runBlocks, blocks - x0);
        runOffsets(c + 2 * x0, count, run, k);
        runLumaRow<true>(y0 + 2 * x0, out0 + 2 * x0, count, run, k);
        if (y1 != nullptr) runLumaRow<false>(y1 + 2 * x0, out1 + 2 * x0, count, run, k);
        runChroma(outC + 2 * x0, count, run, y1 != nullptr ? 0.25f : 0.5f, k);
    }
}

ORVANE_TINT_CLONES void tintRowsBytes(const uint8_t* y0, const uint8_t* y1, const uint8_t* c, uint8_t* out0,
                                      uint8_t* out1, uint8_t* outC, int blocks, const TintConstants& k) {
    tintRows(y0, y1, c, out0, out1, outC, blocks, k);
}

ORVANE_TINT_CLONES void tintRowsWords(const uint16_t* y0, const uint16_t* y1, const uint16_t* c, uint16_t* out0,
                                      uint16_t* out1, uint16_t* outC, int blocks, const TintConstants& k) {
    tintRows(y0, y1, c, out0, out1, outC, blocks, k);
}

template <class Sample>
const Sample* row(const PixelBuffer& buffer, size_t plane, int y) {
    const auto& p = buffer.plane(plane);
    return reinterpret_cast<const Sample*>(p.data + static_cast<size_t>(y) * p.bytesPerRow);
}

template <class Sample>
Sample* mutableRow(PixelBuffer& buffer, size_t plane, int y) {
    const auto& p = buffer.plane(plane);
    return reinterpret_cast<Sample*>(p.data + static_cast<size_t>(y) * p.bytesPerRow);
}

// Any block, also one cut short by the frame's right or bottom edge.
template <class Sample>
void tintBlock(const PixelBuffer& in, PixelBuffer& out, int cx, int cy, const NightShiftUniforms& u,
               const TintConstants& k) {
    const Sample* c = row<Sample>(in, 1, cy) + 2 * cx;
    const ChromaOffsets o = chromaOffsets(c[0], c[1], k);
    float r = 0, g = 0, b = 0;
    int count = 0;
    for (uint32_t dy = 0; dy < u.subY; ++dy) {
        const int py = cy * static_cast<int>(u.subY) + static_cast<int>(dy);
        if (py >= in.height()) break;
        for (uint32_t dx = 0; dx < u.subX; ++dx) {
            const int px = cx * static_cast<int>(u.subX) + static_cast<int>(dx);
            if (px >= in.width()) break;
            mutableRow<Sample>(out, 0, py)[px] = tintLuma(row<Sample>(in, 0, py)[px], o, k, r, g, b);
            ++count;
        }
    }
    if (count == 0) return;
    const float n = 1.0f / static_cast<float>(count);
    writeChroma(mutableRow<Sample>(out, 1, cy) + 2 * cx, r * n, g * n, b * n, k);
}

template <class Sample>
void tintAllBlocks(const PixelBuffer& in, PixelBuffer& out, const NightShiftUniforms& u, const TintConstants& k,
                   int fromColumn, int fromRow) {
    const auto& chroma = in.plane(1);
    for (int cy = 0; cy < chroma.height; ++cy) {
        for (int cx = cy >= fromRow ? 0 : fromColumn; cx < chroma.width; ++cx) tintBlock<Sample>(in, out, cx, cy, u, k);
    }
}

// The fast rows over the full blocks, then the blocks the edges cut short.
template <class Sample>
void tintFrame(const PixelBuffer& in, PixelBuffer& out, const NightShiftUniforms& u, const TintConstants& k) {
    const int fullColumns = in.width() / 2;
    const bool fastRows = u.subX == 2 && (u.subY == 2 || u.subY == 1);
    if (!fastRows) return tintAllBlocks<Sample>(in, out, u, k, 0, 0);
    const int fullRows = u.subY == 2 ? in.height() / 2 : in.height();
    for (int cy = 0; cy < fullRows; ++cy) {
        const int luma0 = u.subY == 2 ? 2 * cy : cy;
        const Sample* y1 = u.subY == 2 ? row<Sample>(in, 0, luma0 + 1) : nullptr;
        Sample* out1 = u.subY == 2 ? mutableRow<Sample>(out, 0, luma0 + 1) : nullptr;
        if constexpr (sizeof(Sample) == 1) {
            tintRowsBytes(row<Sample>(in, 0, luma0), y1, row<Sample>(in, 1, cy), mutableRow<Sample>(out, 0, luma0),
                          out1, mutableRow<Sample>(out, 1, cy), fullColumns, k);
        } else {
            tintRowsWords(row<Sample>(in, 0, luma0), y1, row<Sample>(in, 1, cy), mutableRow<Sample>(out, 0, luma0),
                          out1, mutableRow<Sample>(out, 1, cy), fullColumns, k);
        }
    }
    tintAllBlocks<Sample>(in, out, u, k, fullColumns, fullRows);
}

}  // namespace

NightShiftUniforms nightShiftUniforms(float strength, PixelFormat format) {
    const float s = std::min(strength, 1.0f);
    const bool tenBit = format == PixelFormat::yuv420v10 || format == PixelFormat::yuv422v10;
    const auto chroma = planeLayout(format, planeCount(format) - 1);
    return {.gainR = 1.0f,
            .gainG = std::max(1.0f - 0.36f * s, 0.5f),
            .gainB = std::max(1.0f - 0.76f * s, 0.2f),
            .yBias = tenBit ? 4096.0f / 65535.0f : 16.0f / 255.0f,
            .yScale = tenBit ? 65535.0f / 56064.0f : 255.0f / 219.0f,
            .cBias = tenBit ? 32768.0f / 65535.0f : 128.0f / 255.0f,
            .cScale = tenBit ? 65535.0f / 57344.0f : 255.0f / 224.0f,
            .subX = static_cast<uint32_t>(chroma.widthDivisor),
            .subY = static_cast<uint32_t>(chroma.heightDivisor)};
}

void applyNightShiftYCbCr(const PixelBuffer& input, PixelBuffer& output, const NightShiftUniforms& uniforms) {
    ORVANE_CHECK(input.format() == output.format() && input.width() == output.width() &&
                 input.height() == output.height() && input.planeCount() == 2)
        << "tint of " << fourCharCode(input.format()) << " into " << fourCharCode(output.format());
    ORVANE_CHECK(uniforms.subX >= 1 && uniforms.subY >= 1) << "block of " << uniforms.subX << "x" << uniforms.subY;
    const auto isGain = [](float gain) { return gain >= 0.0f && gain <= 1.0f; };
    ORVANE_CHECK(isGain(uniforms.gainR) && isGain(uniforms.gainG) && isGain(uniforms.gainB))
        << "gains " << uniforms.gainR << ", " << uniforms.gainG << ", " << uniforms.gainB;
    if (input.format() == PixelFormat::yuv420v8) {
        tintFrame<uint8_t>(input, output, uniforms, constantsFor(uniforms, false));
    } else {
        tintFrame<uint16_t>(input, output, uniforms, constantsFor(uniforms, true));
    }
}

}  // namespace orvane
