#pragma once

#include <cstdint>

#include "platform/media/PixelBuffer.h"

namespace orvane {

// The constants of one tint pass: the gains on gamma-encoded R, G, B and the
// video-range mapping of the samples. The fractions describe each sample as
// a fraction of its word's full scale: 8-bit samples of 255, 10-bit samples
// in the high bits of 16-bit words of 65535 (so luma 64…940 spans
// 4096/65535 … 60160/65535).
struct NightShiftUniforms {
    float gainR = 1;
    float gainG = 1;
    float gainB = 1;
    float yBias = 0;
    float yScale = 1;
    float cBias = 0;
    float cScale = 1;
    uint32_t subX = 1;  // luma samples per chroma sample, across and down
    uint32_t subY = 1;
    friend bool operator==(const NightShiftUniforms&, const NightShiftUniforms&) = default;
};

// The uniforms for a strength (capped at 1) and a frame format: green keeps
// max(1 − 0.36 s, 0.5) and blue max(1 − 0.76 s, 0.2) of its value, red all of
// it; at full strength green keeps 64 % and blue 24 %.
NightShiftUniforms nightShiftUniforms(float strength, PixelFormat format);

// Warms a bi-planar video frame (NV12, P010 or P210) into `output`, which has
// the same format and size. For each chroma sample and each luma sample of its
// block: luma and chroma to BT.709 R'G'B' (clamped to 0…1), the gains on the
// gamma-encoded values (no power function), back to Y'CbCr, re-quantised to
// video range; every luma sample takes its own Y', the chroma sample the
// block's average Cb', Cr'. Samples are rounded to the nearest code (10-bit
// samples to the nearest 10-bit code, low 6 bits zero).
//
// One pass over the frame, without branches in the inner loop; it uses AVX2
// and FMA where the processor has them.
void applyNightShiftYCbCr(const PixelBuffer& input, PixelBuffer& output, const NightShiftUniforms& uniforms);

}  // namespace orvane
