#include "core/reachability/PunchPacketWire.h"

#include <algorithm>
#include <cmath>

#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
#include "core/crypto/ConstantTime.h"
#include "core/crypto/Hmac.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

namespace {

constexpr size_t macSize = 16;
constexpr size_t minimumKeySize = 16;
constexpr size_t nonceAt = 4, roleAt = 20, flagsAt = 21, timestampAt = 22, macAt = 30;

std::optional<Bytes> decodedKey(std::string_view secretKeyBase64) {
    auto key = base64Decode(secretKeyBase64);
    if (!key || key->size() < minimumKeySize) return std::nullopt;
    return key;
}

// The leading 16 bytes of HMAC-SHA256 over label | nonce | role | flags | timestamp.
std::array<uint8_t, macSize> computeMac(ByteView key, ByteView nonce, uint8_t role, uint8_t flags,
                                        uint64_t timestampUs) {
    std::array<uint8_t, PunchPacketWire::macLabel.size() + PunchPacketWire::sessionNonceSize + 10> message{};
    uint8_t* out = std::copy(PunchPacketWire::macLabel.begin(), PunchPacketWire::macLabel.end(), message.begin());
    out = std::copy(nonce.begin(), nonce.end(), out);
    *out++ = role;
    *out++ = flags;
    storeBigEndian(out, timestampUs);
    const Hmac::Code code = Hmac::sha256(key, message);
    std::array<uint8_t, macSize> mac{};
    std::copy_n(code.begin(), macSize, mac.begin());
    return mac;
}

}  // namespace

std::optional<Bytes> PunchPacketWire::build(std::string_view secretKeyBase64, ByteView sessionNonce, uint8_t role,
                                            uint8_t flags, uint64_t timestampUs) {
    if (sessionNonce.size() != sessionNonceSize) return std::nullopt;
    const auto key = decodedKey(secretKeyBase64);
    if (!key) return std::nullopt;
    const auto mac = computeMac(*key, sessionNonce, role, flags, timestampUs);
    Bytes packet(byteSize);
    std::copy(magic.begin(), magic.end(), packet.begin());
    std::copy(sessionNonce.begin(), sessionNonce.end(), packet.begin() + nonceAt);
    packet[roleAt] = role;
    packet[flagsAt] = flags;
    storeBigEndian(packet.data() + timestampAt, timestampUs);
    std::copy(mac.begin(), mac.end(), packet.begin() + macAt);
    return packet;
}

std::optional<PunchPacketWire::Fields> PunchPacketWire::verify(ByteView payload, std::string_view secretKeyBase64,
                                                               std::chrono::duration<double> maxAge,
                                                               const Clock& clock) {
    if (payload.size() < byteSize) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), payload.begin())) return std::nullopt;
    const auto key = decodedKey(secretKeyBase64);
    if (!key) return std::nullopt;
    const ByteView nonce = payload.subspan(nonceAt, sessionNonceSize);
    const uint8_t role = payload[roleAt];
    const uint8_t flags = payload[flagsAt];
    const uint64_t timestampUs = loadBigEndianUInt64(payload.data() + timestampAt);
    const auto expected = computeMac(*key, nonce, role, flags, timestampUs);
    if (!constantTimeEqual(expected, payload.subspan(macAt, macSize))) return std::nullopt;
    if (maxAge.count() > 0) {
        const auto nowUs = static_cast<uint64_t>(std::max<int64_t>(clock.wallUs(), 0));
        const uint64_t distanceUs = nowUs > timestampUs ? nowUs - timestampUs : timestampUs - nowUs;
        if (static_cast<double>(distanceUs) > maxAge.count() * 1'000'000.0) return std::nullopt;
    }
    return Fields{
        .sessionNonce = Bytes(nonce.begin(), nonce.end()), .role = role, .flags = flags, .timestampUs = timestampUs};
}

std::optional<ByteView> PunchPacketWire::probePayload(ByteView datagram) {
    const auto header = PacketHeader::deserialize(datagram);
    if (!header || (header->channel != PacketChannel::probe && header->channel != PacketChannel::probeAck)) {
        return std::nullopt;
    }
    const size_t available = datagram.size() - PacketHeader::byteSize;
    return datagram.subspan(PacketHeader::byteSize, std::min<size_t>(available, header->payloadLength));
}

std::optional<Bytes> RelayFrame::wrap(ByteView payload, ByteView sessionToken) {
    if (sessionToken.size() != tokenSize) return std::nullopt;
    Bytes frame;
    frame.reserve(headerSize + payload.size());
    frame.insert(frame.end(), magic.begin(), magic.end());
    frame.insert(frame.end(), sessionToken.begin(), sessionToken.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace orvane
