#pragma once

#include <optional>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/wire/PacketHeader.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// The datagrams a client fires during its punch dial and the test it applies
// to what comes back. A probe datagram is a media packet header (channel
// probe or probeAck, no flags, epoch 0, payload length 46, sequence and
// timestamp 0) followed by a client punch packet: 62 bytes.
struct ClientPunchProbe {
    static constexpr size_t datagramSize = PacketHeader::byteSize + 46;

    // The datagram with a packet stamped `timestampUs`; nothing when the
    // secret does not decode to at least 16 bytes or the nonce is not 16.
    static std::optional<Bytes> build(PacketChannel channel, std::string_view secretKeyBase64, ByteView nonce,
                                      uint64_t timestampUs);

    // True for a probe or probeAck of the host (role 1) of this dial (`nonce`),
    // genuine under the secret and at most 300 s from the clock's wall time.
    static bool isHostAnswer(ByteView datagram, std::string_view secretKeyBase64, ByteView nonce, const Clock& clock);
};

}  // namespace orvane
