#pragma once

#include <cstdint>

#include "core/common/Bytes.h"
#include "core/control/StreamModel.h"

namespace orvane {

// One encoded access unit as the video encoder hands it to the send paths.
struct EncodedVideoFrame {
    uint32_t frameID = 0;      // 1 for the first frame ever emitted, consecutive, wrapping at 2^32
    uint32_t timestampUs = 0;  // the capture timestamp that came with the frame
    VideoCodecType codec = VideoCodecType::h264High;
    bool isKeyframe = false;
    bool hasParameterSets = false;  // parameter sets lead annexBData (keyframes only)
    uint8_t colorSpace = 0;         // 1: P3-D65 primaries, 0: BT.709
    Bytes annexBData;               // 00 00 00 01 before every parameter set and NAL unit
    double encodeMs = 0;            // submission to output, at least 0.05
    int64_t width = 0;
    int64_t height = 0;

    friend bool operator==(const EncodedVideoFrame&, const EncodedVideoFrame&) = default;
};

}  // namespace orvane
