#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane {

// Names the fragments of one video frame that a client is missing, so that the
// host can resend the data datagrams it kept from fragmentation. Travels as the
// payload of a sealed datagram on the `nack` channel:
//   0 frameID(4) 4 count k(2) 6 k indices of 2 bytes each, all big-endian.
// The host reads frame ID 0 with no indices as a request for a keyframe.
struct NACKRequest {
    // One request never names more than this many fragments (6 + 2 * 512 = 1030
    // bytes, well inside one datagram).
    static constexpr size_t maxIndicesPerPacket = 512;
    static constexpr size_t minimumByteSize = 6;

    uint32_t frameID = 0;
    // In the order the sender chose; neither sorted nor de-duplicated.
    std::vector<uint16_t> missingFragIndices;

    // 6 + 2k bytes with k = min(count, 512): indices past the 512th are dropped.
    Bytes serialize() const;
    // Nothing when fewer than 6 bytes, a count above 512, or fewer than
    // 6 + 2 * count bytes. Bytes after the last index are ignored.
    static std::optional<NACKRequest> deserialize(ByteView bytes);

    friend bool operator==(const NACKRequest&, const NACKRequest&) = default;
};

}  // namespace orvane
