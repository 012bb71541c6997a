#pragma once

#include <optional>

#include "core/common/Bytes.h"
#include "core/control/StreamModel.h"
#include "platform/media/CompressedSample.h"

namespace orvane {

// One access unit rebuilt for the wire.
struct AnnexBAccessUnit {
    bool isKeyframe = false;
    bool hasParameterSets = false;  // a keyframe whose parameter sets lead `bytes`
    Bytes bytes;                    // 00 00 00 01 before every parameter set and NAL unit
};

// Turns a compression session's sample (NAL units behind big-endian length
// fields, parameter sets in the format description) into an Annex-B access
// unit, with the parameter sets in band on keyframes.
//
// A sample is a keyframe unless its first attachment dictionary says NotSync
// with a boolean true. Nothing comes out for a sample without a format
// description or data, for an empty result, or for a malformed length field
// (zero, or a unit running past the end) of any size: a cut access unit would
// reach the client as a whole frame. With 4-byte fields the result is built
// in one allocation and one copy of the data, the fields overwritten in place
// by start codes; up to three trailing bytes too short for a field stay as
// they are. With 1- to 3-byte fields such trailing bytes are left out; wider
// fields than 4 bytes give nothing.
class AnnexBAssembler {
  public:
    static std::optional<AnnexBAccessUnit> assemble(const CompressedSampleBuffer& sample, VideoCodecType codec);

    static bool isKeyframe(const CompressedSampleBuffer& sample);
};

}  // namespace orvane
