#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane {

// One frame's sealed datagrams as they first went out, data fragments then
// parity, each addressed by its fragment index. The pacer sends them and the
// retransmission ring keeps them, sharing the one copy: a resend puts the
// same bytes, sequence numbers and seals on the wire again.
struct SealedVideoFrame {
    std::vector<Bytes> datagrams;
    // fragment index → position in `datagrams`; -1 where none was kept.
    std::vector<int32_t> positionOfIndex;

    const Bytes* datagramAt(uint16_t fragIndex) const {
        if (fragIndex >= positionOfIndex.size() || positionOfIndex[fragIndex] < 0) return nullptr;
        return &datagrams[static_cast<size_t>(positionOfIndex[fragIndex])];
    }
};

}  // namespace orvane
