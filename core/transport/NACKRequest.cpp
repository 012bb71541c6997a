#include "core/transport/NACKRequest.h"

#include <algorithm>

#include "core/common/ByteOrder.h"

namespace orvane {

Bytes NACKRequest::serialize() const {
    const size_t count = std::min(missingFragIndices.size(), maxIndicesPerPacket);
    Bytes out;
    out.reserve(minimumByteSize + 2 * count);
    appendBigEndian(out, frameID);
    appendBigEndian(out, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) appendBigEndian(out, missingFragIndices[i]);
    return out;
}

std::optional<NACKRequest> NACKRequest::deserialize(ByteView bytes) {
    const auto frameID = readBigEndianUInt32(bytes, 0);
    const auto count = readBigEndianUInt16(bytes, 4);
    if (!frameID || !count || *count > maxIndicesPerPacket) return std::nullopt;
    if (bytes.size() < minimumByteSize + 2 * size_t{*count}) return std::nullopt;
    NACKRequest request{.frameID = *frameID, .missingFragIndices = {}};
    request.missingFragIndices.reserve(*count);
    for (size_t i = 0; i < *count; ++i) {
        request.missingFragIndices.push_back(loadBigEndianUInt16(bytes.data() + minimumByteSize + 2 * i));
    }
    return request;
}

}  // namespace orvane
