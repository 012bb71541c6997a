// The pairing half of KorvellBridgeCrypto: the PIN and the sealed hand-over
// of the pairing secret.

#include <fmt/format.h>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
#include "core/common/Utf8.h"
#include "core/crypto/Hkdf.h"
#include "core/crypto/SecureMemory.h"
#include "core/crypto/SecureRandom.h"

namespace orvane {

namespace {

// 4,294 x 1,000,000: the largest multiple of a million below 2^32. Words at
// or above it are skipped, so that the remainder is uniform.
constexpr uint32_t pinWordLimit = 4'294'000'000u;
constexpr uint32_t pinModulus = 1'000'000u;

// The seal key: HKDF-SHA256 over the ECDH secret, bound to "deviceID:code".
Aead sealAead(const P256::SharedSecret& shared, ByteView salt, std::string_view deviceID, std::string_view code) {
    Bytes info;
    info.reserve(deviceID.size() + 1 + code.size());
    const ByteView parts[] = {asBytes(deviceID), asBytes(":"), asBytes(code)};
    for (ByteView part : parts) info.insert(info.end(), part.begin(), part.end());
    Aead::Key key{};
    Hkdf::sha256Into(shared, salt, info, key);
    const Aead aead(AeadAlgorithm::chacha20Poly1305, key);
    secureZero(key);
    return aead;
}

std::optional<P256::PublicKey> publicKeyFromBase64(std::string_view base64) {
    const auto bytes = base64Decode(base64, Base64Alphabet::standard, true);
    if (!bytes) return std::nullopt;
    return P256::PublicKey::fromX963(*bytes);
}

}  // namespace

std::optional<std::string> KorvellBridgeCrypto::pairingPinFromRandom(std::span<const uint8_t, 32> random) {
    for (size_t at = 0; at < random.size(); at += 4) {
        const uint32_t word = loadBigEndianUInt32(random.data() + at);
        if (word < pinWordLimit) return fmt::format("{:06}", word % pinModulus);
    }
    return std::nullopt;
}

std::string KorvellBridgeCrypto::generatePairingPin() {
    std::array<uint8_t, 32> random{};
    // Each draw fails with a chance of about 1.6e-4 to the eighth power.
    for (;;) {
        secureRandomFill(random);
        if (auto pin = pairingPinFromRandom(random)) {
            secureZero(random);
            return std::move(*pin);
        }
    }
}

std::optional<KorvellPairingSeal> KorvellBridgeCrypto::sealPairingSecret(std::string_view secret,
                                                                         std::string_view deviceID,
                                                                         std::string_view code,
                                                                         std::string_view clientPubBase64) {
    const auto clientKey = publicKeyFromBase64(clientPubBase64);
    if (!clientKey) return std::nullopt;
    const P256::PrivateKey oneTimeKey = P256::PrivateKey::generate();
    auto shared = oneTimeKey.sharedSecret(*clientKey);
    if (!shared) return std::nullopt;
    const Aead aead = sealAead(*shared, asBytes(pairSealSalt), deviceID, code);
    secureZero(*shared);

    KorvellNonce nonce{};
    secureRandomFill(nonce);
    Bytes box;  // combined form: nonce, ciphertext, tag
    box.reserve(nonce.size() + secret.size() + Aead::tagSize);
    box.assign(nonce.begin(), nonce.end());
    if (!aead.sealAppending(nonce, {}, asBytes(secret), box)) return std::nullopt;
    return KorvellPairingSeal{.serverPubBase64 = base64Encode(oneTimeKey.publicKey().x963()),
                              .sealedSecretBase64 = base64Encode(box)};
}

std::optional<std::string> KorvellBridgeCrypto::openSealedPairingSecret(const KorvellPairingSeal& seal,
                                                                        const P256::PrivateKey& clientPrivateKey,
                                                                        std::string_view deviceID,
                                                                        std::string_view code) {
    const auto serverKey = publicKeyFromBase64(seal.serverPubBase64);
    if (!serverKey) return std::nullopt;
    const auto box = base64Decode(seal.sealedSecretBase64, Base64Alphabet::standard, true);
    if (!box || box->size() < Aead::nonceSize + Aead::tagSize) return std::nullopt;
    auto shared = clientPrivateKey.sharedSecret(*serverKey);
    if (!shared) return std::nullopt;
    const Aead aead = sealAead(*shared, asBytes(pairSealSalt), deviceID, code);
    secureZero(*shared);

    const ByteView boxView(*box);
    auto opened = aead.open(boxView.first(Aead::nonceSize), {}, boxView.subspan(Aead::nonceSize));
    if (!opened) return std::nullopt;
    std::optional<std::string> secret;
    if (utf8::isValid(*opened)) secret = toString(*opened);
    secureZero(*opened);
    return secret;
}

}  // namespace orvane
