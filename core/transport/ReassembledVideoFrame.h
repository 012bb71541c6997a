#pragma once

#include <cstdint>

#include "core/common/Bytes.h"
#include "core/control/StreamModel.h"

namespace orvane {

// One video frame rebuilt from its fragments, ready for the decoder.
struct ReassembledVideoFrame {
    uint32_t frameID = 0;
    uint32_t timestampUs = 0;  // the sender's capture time, from the packet headers
    VideoCodecType codec = VideoCodecType::h264High;
    bool isKeyframe = false;
    bool hasParameterSets = false;
    uint8_t colorSpace = 0;
    Bytes data;                    // every data fragment's bytes, in fragment order
    bool recoveredViaFEC = false;  // at least one data fragment was rebuilt from parity

    friend bool operator==(const ReassembledVideoFrame&, const ReassembledVideoFrame&) = default;
};

}  // namespace orvane
