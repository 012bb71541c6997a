#pragma once

#include <cstdint>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane {

// One frame's sealed datagrams as they first went out, data fragments then
// parity, in the one buffer they were laid out and sealed in. The pacer sends
// them and the retransmission ring keeps them, sharing the one copy: a resend
// puts the same bytes, sequence numbers and seals on the wire again.
struct SealedVideoFrame {
    Bytes buffer;
    // Fragment index → its datagram in `buffer`; empty where none was kept.
    std::vector<ByteView> datagramOfIndex;

    // Empty when the frame kept no datagram with that index.
    ByteView datagramAt(uint16_t fragIndex) const {
        return fragIndex < datagramOfIndex.size() ? datagramOfIndex[fragIndex] : ByteView{};
    }
};

}  // namespace orvane
