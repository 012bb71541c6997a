#include "core/security/PairingCrypto.h"

#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
#include "core/common/Check.h"
#include "core/crypto/ConstantTime.h"
#include "core/crypto/Hkdf.h"
#include "core/crypto/Hmac.h"
#include "core/crypto/SecureMemory.h"
#include "core/crypto/SecureRandom.h"

namespace orvane {

static_assert(PairingCrypto::handshakeLabelV1.size() == 21);
static_assert(PairingCrypto::handshakeLabelV2.size() == 21);
static_assert(PairingCrypto::sessionKeyInfoLabel.size() == 30);
static_assert(PairingCrypto::keySize == Aead::keySize && PairingCrypto::tagSize == Aead::tagSize &&
              PairingCrypto::nonceSize == Aead::nonceSize);

namespace {

// The decoded pairing secret, wiped when it goes out of scope.
class SecretBytes {
  public:
    explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { secureZero(bytes_); }
    ByteView view() const { return bytes_; }

  private:
    Bytes bytes_;
};

// Strict standard base64 with padding; blanks and line breaks refuse the text.
std::expected<Bytes, PairingCryptoError> decodeSecret(std::string_view secretKeyBase64) {
    auto decoded = base64Decode(secretKeyBase64, Base64Alphabet::standard, true);
    if (!decoded) return std::unexpected(PairingCryptoError::invalidSecretKey);
    if (decoded->size() < PairingCrypto::minimumSecretBytes) {
        secureZero(*decoded);
        return std::unexpected(PairingCryptoError::invalidSecretKey);
    }
    return std::move(*decoded);
}

// Nonce and associated data rebuilt from the header values both ends see.
struct SealContext {
    std::array<uint8_t, PairingCrypto::nonceSize> nonce{};
    std::array<uint8_t, PairingCrypto::associatedDataSize> associatedData{};
};

SealContext sealContext(PacketChannel channel, uint32_t sequence, uint8_t epoch, bool isHostToClient) {
    const uint8_t direction = isHostToClient ? 1 : 0;
    SealContext context;
    auto& nonce = context.nonce;
    storeBigEndian(nonce.data(), OrvaneWire::magic);  // "OV"
    nonce[2] = direction;
    nonce[3] = rawValue(channel);
    nonce[4] = epoch;  // bytes 5 to 7 stay zero
    storeBigEndian(nonce.data() + 8, sequence);
    auto& aad = context.associatedData;
    aad[0] = direction;
    aad[1] = rawValue(channel);
    aad[2] = epoch;
    storeBigEndian(aad.data() + 3, sequence);
    return context;
}

PairingCryptoError fromAead(AeadError error) {
    switch (error) {
        case AeadError::tooShort: return PairingCryptoError::invalidCiphertext;
        case AeadError::authenticationFailure: return PairingCryptoError::authenticationFailure;
        case AeadError::cipherFailure: break;
    }
    return PairingCryptoError::cipherFailure;
}

void appendLengthPrefixed(Bytes& message, ByteView field) {
    appendBigEndian(message, static_cast<uint32_t>(field.size()));
    message.insert(message.end(), field.begin(), field.end());
}

// label | u32 nonce length | nonce | u32 name byte length | UTF-8 name [| i64 timestamp]
Bytes handshakeMessage(std::string_view label, ByteView nonce, std::string_view deviceName,
                       std::optional<int64_t> timestampMs) {
    Bytes message;
    message.reserve(label.size() + 4 + nonce.size() + 4 + deviceName.size() + 8);
    const auto labelBytes = asBytes(label);
    message.insert(message.end(), labelBytes.begin(), labelBytes.end());
    appendLengthPrefixed(message, nonce);
    appendLengthPrefixed(message, asBytes(deviceName));
    if (timestampMs) appendBigEndian(message, static_cast<uint64_t>(*timestampMs));
    return message;
}

std::expected<Bytes, PairingCryptoError> handshakeCode(std::string_view secretKeyBase64, ByteView message) {
    auto decoded = decodeSecret(secretKeyBase64);
    if (!decoded) return std::unexpected(decoded.error());
    const SecretBytes secret(std::move(*decoded));
    const auto code = Hmac::sha256(secret.view(), message);
    return Bytes(code.begin(), code.end());
}

bool verifyCode(std::string_view secretKeyBase64, ByteView message, ByteView hmac) {
    if (hmac.empty()) return false;
    auto expected = handshakeCode(secretKeyBase64, message);
    return expected && constantTimeEqual(*expected, hmac);
}

}  // namespace

std::string_view message(PairingCryptoError error) {
    switch (error) {
        case PairingCryptoError::invalidSecretKey: return "Invalid base64 pairing secret key.";
        case PairingCryptoError::invalidCiphertext: return "Ciphertext is too short to contain an authentication tag.";
        case PairingCryptoError::invalidNonce: return "Failed to construct ChaCha20-Poly1305 nonce.";
        case PairingCryptoError::authenticationFailure: return "Sealed data failed authentication.";
        case PairingCryptoError::cipherFailure: return "The cipher failed.";
    }
    return "Unknown pairing crypto error.";
}

std::expected<PairingCrypto, PairingCryptoError> PairingCrypto::make(std::string_view secretKeyBase64,
                                                                     ByteView sessionSalt) {
    auto decoded = decodeSecret(secretKeyBase64);
    if (!decoded) return std::unexpected(decoded.error());
    const SecretBytes secret(std::move(*decoded));
    SessionKey key{};
    Hkdf::sha256Into(secret.view(), sessionSalt, asBytes(sessionKeyInfoLabel), key);
    PairingCrypto crypto(key);
    secureZero(key);
    return crypto;
}

std::expected<void, PairingCryptoError> PairingCrypto::sealInto(ByteView plaintext, std::span<uint8_t> out,
                                                                PacketChannel channel, uint32_t sequence, uint8_t epoch,
                                                                bool isHostToClient) const {
    const SealContext context = sealContext(channel, sequence, epoch, isHostToClient);
    auto sealed = aead_.sealInto(context.nonce, context.associatedData, plaintext, out);
    if (!sealed) return std::unexpected(fromAead(sealed.error()));
    return {};
}

std::expected<Bytes, PairingCryptoError> PairingCrypto::seal(ByteView plaintext, PacketChannel channel,
                                                             uint32_t sequence, uint8_t epoch,
                                                             bool isHostToClient) const {
    const SealContext context = sealContext(channel, sequence, epoch, isHostToClient);
    auto sealed = aead_.seal(context.nonce, context.associatedData, plaintext);
    if (!sealed) return std::unexpected(fromAead(sealed.error()));
    return std::move(*sealed);
}

std::expected<void, PairingCryptoError> PairingCrypto::sealAppending(ByteView plaintext, PacketChannel channel,
                                                                     uint32_t sequence, uint8_t epoch,
                                                                     bool isHostToClient, Bytes& to) const {
    const SealContext context = sealContext(channel, sequence, epoch, isHostToClient);
    auto sealed = aead_.sealAppending(context.nonce, context.associatedData, plaintext, to);
    if (!sealed) return std::unexpected(fromAead(sealed.error()));
    return {};
}

std::expected<void, PairingCryptoError> PairingCrypto::sealInPlace(Bytes& buffer, size_t offset, PacketChannel channel,
                                                                   uint32_t sequence, uint8_t epoch,
                                                                   bool isHostToClient) const {
    ORVANE_CHECK(offset <= buffer.size())
        << "sealInPlace offset " << offset << " beyond the buffer of " << buffer.size();
    const size_t length = buffer.size() - offset;
    buffer.resize(buffer.size() + tagSize);
    const std::span<uint8_t> payload = std::span<uint8_t>(buffer).subspan(offset);
    return sealInto(payload.first(length), payload, channel, sequence, epoch, isHostToClient);
}

std::expected<size_t, PairingCryptoError> PairingCrypto::openInto(ByteView ciphertextAndTag, std::span<uint8_t> out,
                                                                  PacketChannel channel, uint32_t sequence,
                                                                  uint8_t epoch, bool isHostToClient) const {
    const SealContext context = sealContext(channel, sequence, epoch, isHostToClient);
    auto opened = aead_.openInto(context.nonce, context.associatedData, ciphertextAndTag, out);
    if (!opened) return std::unexpected(fromAead(opened.error()));
    return *opened;
}

std::expected<Bytes, PairingCryptoError> PairingCrypto::open(ByteView ciphertextAndTag, PacketChannel channel,
                                                             uint32_t sequence, uint8_t epoch,
                                                             bool isHostToClient) const {
    const SealContext context = sealContext(channel, sequence, epoch, isHostToClient);
    auto opened = aead_.open(context.nonce, context.associatedData, ciphertextAndTag);
    if (!opened) return std::unexpected(fromAead(opened.error()));
    return std::move(*opened);
}

std::expected<Bytes, PairingCryptoError> PairingCrypto::open(ByteView buffer, long long offset, PacketChannel channel,
                                                             uint32_t sequence, uint8_t epoch,
                                                             bool isHostToClient) const {
    if (offset < 0 || static_cast<unsigned long long>(offset) > buffer.size()) {
        return std::unexpected(PairingCryptoError::invalidCiphertext);
    }
    return open(buffer.subspan(static_cast<size_t>(offset)), channel, sequence, epoch, isHostToClient);
}

Bytes PairingCrypto::secureRandomBytes(int count) {
    if (count <= 0) return {};
    return secureRandom(static_cast<size_t>(count));
}

Bytes PairingCrypto::randomNonce(int count) { return secureRandomBytes(count); }

std::string PairingCrypto::generateSecretKeyBase64() {
    Bytes secret = secureRandom(generatedSecretBytes);
    std::string text = base64Encode(secret);
    secureZero(secret);
    return text;
}

std::expected<Bytes, PairingCryptoError> PairingCrypto::computeHandshakeHMAC(std::string_view secretKeyBase64,
                                                                             ByteView nonce,
                                                                             std::string_view deviceName) {
    return handshakeCode(secretKeyBase64, handshakeMessage(handshakeLabelV1, nonce, deviceName, std::nullopt));
}

std::expected<Bytes, PairingCryptoError> PairingCrypto::computeHandshakeHMACv2(std::string_view secretKeyBase64,
                                                                               ByteView nonce,
                                                                               std::string_view deviceName,
                                                                               int64_t timestampMs) {
    return handshakeCode(secretKeyBase64, handshakeMessage(handshakeLabelV2, nonce, deviceName, timestampMs));
}

bool PairingCrypto::verifyHandshakeHMAC(std::string_view secretKeyBase64, ByteView nonce, std::string_view deviceName,
                                        ByteView hmac) {
    return verifyCode(secretKeyBase64, handshakeMessage(handshakeLabelV1, nonce, deviceName, std::nullopt), hmac);
}

bool PairingCrypto::verifyHandshakeHMACv2(std::string_view secretKeyBase64, ByteView nonce, std::string_view deviceName,
                                          int64_t timestampMs, ByteView hmac) {
    return verifyCode(secretKeyBase64, handshakeMessage(handshakeLabelV2, nonce, deviceName, timestampMs), hmac);
}

}  // namespace orvane
