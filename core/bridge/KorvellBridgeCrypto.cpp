#include "core/bridge/KorvellBridgeCrypto.h"

#include <algorithm>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
#include "core/crypto/ConstantTime.h"
#include "core/crypto/Hkdf.h"
#include "core/crypto/SecureMemory.h"
#include "core/crypto/SecureRandom.h"
#include "core/crypto/Sha256.h"

namespace orvane {

static_assert(KorvellBridgeConstants::secretByteLength == std::tuple_size_v<KorvellSecret>);
static_assert(KorvellBridgeConstants::poly1305TagBytes == Aead::tagSize);

KorvellNonce KorvellBridgeCrypto::makeNonce(uint32_t senderSalt, uint64_t seq) {
    KorvellNonce nonce{};
    storeBigEndian(nonce.data(), senderSalt);
    storeBigEndian(nonce.data() + 4, seq);
    return nonce;
}

std::expected<Bytes, KorvellWireError> KorvellBridgeCrypto::sealUDP(ByteView plaintext, const KorvellRealtimeKey& key,
                                                                    KorvellNonceFields nonce, ByteView aad) {
    const Aead aead(AeadAlgorithm::chacha20Poly1305, key);
    auto sealed = aead.seal(makeNonce(nonce.senderSalt, nonce.seq), aad, plaintext);
    if (!sealed) return std::unexpected(KorvellWireError::authenticationFailed());
    return std::move(*sealed);
}

std::expected<Bytes, KorvellWireError> KorvellBridgeCrypto::openUDP(ByteView ciphertextAndTag,
                                                                    const KorvellRealtimeKey& key,
                                                                    KorvellNonceFields nonce, ByteView aad) {
    if (ciphertextAndTag.size() < Aead::tagSize) return std::unexpected(KorvellWireError::invalidCiphertext());
    Bytes plaintext(ciphertextAndTag.size() - Aead::tagSize);
    auto opened = openUDPInto(ciphertextAndTag, key, nonce, aad, plaintext);
    if (!opened) return std::unexpected(opened.error());
    return plaintext;
}

std::expected<size_t, KorvellWireError> KorvellBridgeCrypto::openUDPInto(ByteView ciphertextAndTag,
                                                                         const KorvellRealtimeKey& key,
                                                                         KorvellNonceFields nonce, ByteView aad,
                                                                         std::span<uint8_t> out) {
    if (ciphertextAndTag.size() < Aead::tagSize) return std::unexpected(KorvellWireError::invalidCiphertext());
    const Aead aead(AeadAlgorithm::chacha20Poly1305, key);
    auto opened = aead.openInto(makeNonce(nonce.senderSalt, nonce.seq), aad, ciphertextAndTag, out);
    if (!opened) return std::unexpected(KorvellWireError::authenticationFailed());
    return *opened;
}

std::string KorvellBridgeCrypto::generateSecretBase64() {
    KorvellSecret secret{};
    secureRandomFill(secret);
    std::string text = base64Encode(secret);
    secureZero(secret);
    return text;
}

std::expected<KorvellSecret, KorvellWireError> KorvellBridgeCrypto::decodeSecret(std::string_view base64) {
    auto decoded = base64Decode(base64, Base64Alphabet::standard, true);
    if (!decoded) return std::unexpected(KorvellWireError::invalidSecret());
    std::expected<KorvellSecret, KorvellWireError> result = std::unexpected(KorvellWireError::invalidSecret());
    if (decoded->size() == std::tuple_size_v<KorvellSecret>) {
        result.emplace();
        std::copy(decoded->begin(), decoded->end(), result->begin());
    }
    secureZero(*decoded);
    return result;
}

std::expected<KorvellRealtimeKey, KorvellWireError> KorvellBridgeCrypto::deriveUDPSessionKey(
    std::string_view secretBase64) {
    auto secret = decodeSecret(secretBase64);
    if (!secret) return std::unexpected(secret.error());
    KorvellRealtimeKey key{};
    Hkdf::sha256Into(*secret, asBytes(udpKeySalt), asBytes(udpKeyInfo), key);
    secureZero(*secret);
    return key;
}

uint64_t KorvellBridgeCrypto::deviceIDHash(std::string_view deviceID) {
    const Sha256::Digest digest = Sha256::hash(asBytes(deviceID));
    return loadBigEndianUInt64(digest.data());
}

bool KorvellBridgeCrypto::constantTimeEqual(ByteView a, ByteView b) { return orvane::constantTimeEqual(a, b); }

bool KorvellBridgeCrypto::constantTimeEqual(std::string_view a, std::string_view b) {
    return orvane::constantTimeEqual(asBytes(a), asBytes(b));
}

}  // namespace orvane
