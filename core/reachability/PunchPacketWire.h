#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/Bytes.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// The authenticated token both ends of a hole-punching attempt fire at each
// other. A receiver that verifies one knows the sender holds the pairing
// secret, which attempt it belongs to, which side sent it and that it is
// recent. Replays inside the age window are the caller's to catch (it
// remembers the session nonces it has seen).
//
//   0  magic "OVP1" (4)          not covered by the MAC
//   4  session nonce (16)        the same in every packet of one attempt
//   20 role (1)                  1 host, 2 client; the caller checks it
//   21 flags (1)                 written 0, authenticated, not interpreted
//   22 timestamp (8)             sender's wall clock, microseconds since 1970
//   30 MAC (16)                  first half of HMAC-SHA256 over
//                                label(17) | nonce | role | flags | timestamp
//
// The key is the pairing secret's base64 text decoded (strictly) to at least
// 16 bytes. Stateless; every member may be called from any thread.
struct PunchPacketWire {
    static constexpr size_t byteSize = 46;
    static constexpr size_t sessionNonceSize = 16;
    static constexpr uint8_t hostRole = 1;
    static constexpr uint8_t clientRole = 2;
    static constexpr std::array<uint8_t, 4> magic = {0x4F, 0x56, 0x50, 0x31};  // "OVP1"
    // Names the protocol and its version inside the MAC; both ends agree on it.
    static constexpr std::string_view macLabel = "orvane-punch-mac1";
    // Every receiver in this system refuses packets further than this from
    // its own wall clock, in either direction.
    static constexpr std::chrono::seconds defaultMaxAge{300};

    struct Fields {
        Bytes sessionNonce{};
        uint8_t role = 0;
        uint8_t flags = 0;
        uint64_t timestampUs = 0;
        friend bool operator==(const Fields&, const Fields&) = default;
    };

    // The 46-byte packet, or nothing when the nonce is not 16 bytes or the
    // secret does not decode to at least 16 bytes. Reads no clock.
    static std::optional<Bytes> build(std::string_view secretKeyBase64, ByteView sessionNonce, uint8_t role,
                                      uint8_t flags, uint64_t timestampUs);

    // The fields of a genuine packet whose timestamp lies within `maxAge` of
    // `clock`'s wall time (a packet from the future counts like one from the
    // past); nothing otherwise. A maximum age of zero or less skips the age
    // check. Bytes after the 46th are ignored.
    static std::optional<Fields> verify(ByteView payload, std::string_view secretKeyBase64,
                                        std::chrono::duration<double> maxAge, const Clock& clock);

    // The punch packet inside a probe datagram (a PacketHeader of channel
    // probe or probeAck, then the packet): the bytes after the 16-byte header,
    // cut to the header's payload length. Nothing for any other datagram.
    static std::optional<ByteView> probePayload(ByteView datagram);
};

// The envelope in which either end sends a datagram through the relay server:
//   0 magic "OVR\x01" (4)   4 session token = the punch session nonce (16)
//   20 the datagram for the peer, unchanged.
// Receivers unwrap only frames of at least minimumUnwrappedSize bytes; a
// shorter one, which begins with the media magic, passes as a direct datagram.
struct RelayFrame {
    static constexpr std::array<uint8_t, 4> magic = {0x4F, 0x56, 0x52, 0x01};
    static constexpr size_t tokenSize = 16;
    static constexpr size_t headerSize = magic.size() + tokenSize;
    static constexpr size_t minimumUnwrappedSize = headerSize + 16;

    // The frame, assembled in one buffer of its final size; nothing unless
    // the token is 16 bytes.
    static std::optional<Bytes> wrap(ByteView payload, ByteView sessionToken);
    static bool isFrame(ByteView datagram) {
        return datagram.size() >= minimumUnwrappedSize && std::equal(magic.begin(), magic.end(), datagram.begin());
    }
};

}  // namespace orvane
