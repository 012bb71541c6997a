#include "core/security/PairingCrypto.h"

#include <gtest/gtest.h>

#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
#include "core/crypto/Aead.h"
#include "core/crypto/Hkdf.h"
#include "core/crypto/Hmac.h"

namespace orvane {
namespace {

Bytes counting(size_t count, uint8_t first = 0) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

const std::string secret32 = base64Encode(counting(32, 0x40));
const Bytes salt = counting(32, 0xA0);

PairingCrypto makeCrypto(const Bytes& sessionSalt = salt) {
    auto crypto = PairingCrypto::make(secret32, sessionSalt);
    if (!crypto) throw std::runtime_error("test secret refused");
    return *crypto;
}

// The header values that enter nonce and associated data.
struct Header {
    PacketChannel channel = PacketChannel::video;
    uint32_t sequence = 0x01020304;
    uint8_t epoch = 1;
    bool isHostToClient = true;
};

std::expected<Bytes, PairingCryptoError> sealWith(const PairingCrypto& crypto, ByteView plaintext, Header h) {
    return crypto.seal(plaintext, h.channel, h.sequence, h.epoch, h.isHostToClient);
}

std::expected<Bytes, PairingCryptoError> openWith(const PairingCrypto& crypto, ByteView sealed, Header h) {
    return crypto.open(sealed, h.channel, h.sequence, h.epoch, h.isHostToClient);
}

TEST(PairingCryptoTest, ErrorDescriptions) {
    EXPECT_EQ(message(PairingCryptoError::invalidSecretKey), "Invalid base64 pairing secret key.");
    EXPECT_EQ(message(PairingCryptoError::invalidCiphertext),
              "Ciphertext is too short to contain an authentication tag.");
    EXPECT_EQ(message(PairingCryptoError::invalidNonce), "Failed to construct ChaCha20-Poly1305 nonce.");
}

TEST(PairingCryptoTest, SecretAcceptance) {
    struct Case {
        const char* what;
        std::string secret;
        bool usable;
    } cases[] = {
        {"16 bytes", base64Encode(counting(16)), true},
        {"32 bytes", secret32, true},
        {"15 bytes", base64Encode(counting(15)), false},
        {"trailing line break", secret32 + "\n", false},
        {"blank inside", secret32.substr(0, 20) + " " + secret32.substr(20), false},
        {"missing padding", base64Encode(counting(16), Base64Alphabet::standard, false), false},
        {"url alphabet", base64Encode(Bytes(18, 0xFB), Base64Alphabet::url), false},
        {"empty", "", false},
    };
    const Bytes nonce = counting(32);
    for (const auto& c : cases) {
        auto crypto = PairingCrypto::make(c.secret, salt);
        EXPECT_EQ(crypto.has_value(), c.usable) << c.what;
        auto v1 = PairingCrypto::computeHandshakeHMAC(c.secret, nonce, "iPad");
        auto v2 = PairingCrypto::computeHandshakeHMACv2(c.secret, nonce, "iPad", 1);
        EXPECT_EQ(v1.has_value(), c.usable) << c.what;
        EXPECT_EQ(v2.has_value(), c.usable) << c.what;
        if (!c.usable) {
            EXPECT_EQ(crypto.error(), PairingCryptoError::invalidSecretKey) << c.what;
            EXPECT_EQ(v1.error(), PairingCryptoError::invalidSecretKey) << c.what;
            // Whatever code is offered, an unusable secret never verifies.
            const Bytes someCode(32, 0);
            EXPECT_FALSE(PairingCrypto::verifyHandshakeHMAC(c.secret, nonce, "iPad", someCode)) << c.what;
            EXPECT_FALSE(PairingCrypto::verifyHandshakeHMACv2(c.secret, nonce, "iPad", 1, someCode)) << c.what;
        }
    }
}

TEST(PairingCryptoTest, SessionKeyIsHkdfOfSecretSaltAndLabel) {
    const Bytes expected = Hkdf::sha256(counting(32, 0x40), salt, asBytes("orvane-session-key-chacha20-v1"), 32);
    const auto key = makeCrypto().sessionKey();
    EXPECT_EQ(Bytes(key.begin(), key.end()), expected);
    EXPECT_NE(makeCrypto(counting(32, 0xA1)).sessionKey(), key);
    // Any salt length is accepted, the empty salt included.
    EXPECT_TRUE(PairingCrypto::make(secret32, {}));
    EXPECT_TRUE(PairingCrypto::make(secret32, counting(5)));
}

TEST(PairingCryptoTest, SealUsesTheDocumentedNonceAndAssociatedData) {
    const auto crypto = makeCrypto();
    const Bytes plaintext = counting(100);
    for (const Header h : {Header{}, Header{PacketChannel::probeAck, 0xFFFFFFFF, 0xFE, false},
                           Header{PacketChannel::control, 0, 0, true}}) {
        const uint8_t direction = h.isHostToClient ? 1 : 0;
        const uint8_t channel = rawValue(h.channel);
        Bytes nonce = {0x4F, 0x56, direction, channel, h.epoch, 0, 0, 0};
        appendBigEndian(nonce, h.sequence);
        Bytes aad = {direction, channel, h.epoch};
        appendBigEndian(aad, h.sequence);
        const Aead reference(AeadAlgorithm::chacha20Poly1305, crypto.sessionKey());

        auto sealed = sealWith(crypto, plaintext, h);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(*sealed, *reference.seal(nonce, aad, plaintext)) << "channel " << int{channel};
        EXPECT_EQ(sealed->size(), plaintext.size() + 16);
    }
}

TEST(PairingCryptoTest, ChangingAnySealedByteOrHeaderValueFailsToOpen) {
    const auto crypto = makeCrypto();
    const Header h{};
    const Bytes plaintext = toBytes("frame bytes");
    const Bytes sealed = *sealWith(crypto, plaintext, h);
    ASSERT_EQ(*openWith(crypto, sealed, h), plaintext);

    for (size_t at = 0; at < sealed.size(); ++at) {
        Bytes altered = sealed;
        altered[at] ^= 0x20;
        auto opened = openWith(crypto, altered, h);
        ASSERT_FALSE(opened) << "byte " << at;
        EXPECT_EQ(opened.error(), PairingCryptoError::authenticationFailure);
    }
    const Header changed[] = {
        {h.channel, h.sequence, h.epoch, false},
        {PacketChannel::audio, h.sequence, h.epoch, h.isHostToClient},
        {h.channel, h.sequence, 2, h.isHostToClient},
        {h.channel, h.sequence + 1, h.epoch, h.isHostToClient},
    };
    for (const Header& other : changed) EXPECT_FALSE(openWith(crypto, sealed, other));
    EXPECT_FALSE(openWith(makeCrypto(counting(32, 0xA1)), sealed, h)) << "another session key";
}

TEST(PairingCryptoTest, OpenLengthEdges) {
    const auto crypto = makeCrypto();
    const Header h{};
    auto emptySealed = sealWith(crypto, {}, h);
    ASSERT_TRUE(emptySealed);
    ASSERT_EQ(emptySealed->size(), 16u);
    auto empty = openWith(crypto, *emptySealed, h);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto tooShort = openWith(crypto, ByteView(*emptySealed).first(15), h);
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error(), PairingCryptoError::invalidCiphertext);
}

TEST(PairingCryptoTest, OpenWithOffset) {
    const auto crypto = makeCrypto();
    const Header h{};
    const Bytes plaintext = toBytes("payload behind a header");
    Bytes datagram =
        PacketHeader::make(h.channel, PacketFlags{PacketFlags::encrypted}, h.epoch, 0, h.sequence, 7).serialize();
    const Bytes sealed = *sealWith(crypto, plaintext, h);
    datagram.insert(datagram.end(), sealed.begin(), sealed.end());

    auto opened = crypto.open(datagram, 16, h.channel, h.sequence, h.epoch, h.isHostToClient);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plaintext);

    const long long badOffsets[] = {-1, static_cast<long long>(datagram.size()) - 15,
                                    static_cast<long long>(datagram.size()),
                                    static_cast<long long>(datagram.size()) + 1};
    for (long long offset : badOffsets) {
        auto bad = crypto.open(datagram, offset, h.channel, h.sequence, h.epoch, h.isHostToClient);
        ASSERT_FALSE(bad) << "offset " << offset;
        EXPECT_EQ(bad.error(), PairingCryptoError::invalidCiphertext) << "offset " << offset;
    }
    // A whole tag after the offset but the wrong bytes: authentication, not length.
    auto misplaced = crypto.open(datagram, 15, h.channel, h.sequence, h.epoch, h.isHostToClient);
    ASSERT_FALSE(misplaced);
    EXPECT_EQ(misplaced.error(), PairingCryptoError::authenticationFailure);
}

TEST(PairingCryptoTest, SealAppendingLeavesTheHeaderAndReusesCapacity) {
    const auto crypto = makeCrypto();
    const Header h{PacketChannel::video, 9, 1, true};
    const Bytes plaintext = counting(1184);
    const Bytes header = PacketHeader::make(h.channel, {}, h.epoch, 1200, h.sequence, 0).serialize();
    Bytes datagram = header;
    datagram.reserve(16 + plaintext.size() + 16);
    const uint8_t* storage = datagram.data();

    ASSERT_TRUE(crypto.sealAppending(plaintext, h.channel, h.sequence, h.epoch, h.isHostToClient, datagram));
    EXPECT_EQ(datagram.data(), storage) << "no reallocation with enough capacity";
    ASSERT_EQ(datagram.size(), 16 + plaintext.size() + 16);
    EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + 16), header);
    EXPECT_EQ(Bytes(datagram.begin() + 16, datagram.end()), *sealWith(crypto, plaintext, h));
    EXPECT_EQ(*crypto.open(datagram, 16, h.channel, h.sequence, h.epoch, h.isHostToClient), plaintext);
}

TEST(PairingCryptoTest, SealsAndOpensInCallerStorage) {
    const auto crypto = makeCrypto();
    const Header h{PacketChannel::audio, 77, 3, false};
    const Bytes plaintext = counting(300);
    const Bytes expected = *sealWith(crypto, plaintext, h);

    Bytes datagram = counting(16, 0xC0);
    datagram.insert(datagram.end(), plaintext.begin(), plaintext.end());
    ASSERT_TRUE(crypto.sealInPlace(datagram, 16, h.channel, h.sequence, h.epoch, h.isHostToClient));
    EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + 16), counting(16, 0xC0));
    EXPECT_EQ(Bytes(datagram.begin() + 16, datagram.end()), expected);

    // Open in place, behind the header.
    const std::span<uint8_t> payload = std::span<uint8_t>(datagram).subspan(16);
    auto length = crypto.openInto(payload, payload, h.channel, h.sequence, h.epoch, h.isHostToClient);
    ASSERT_TRUE(length);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + static_cast<long>(*length)), plaintext);

    // A failed open leaves no unauthenticated plaintext behind.
    Bytes tampered = expected;
    tampered[0] ^= 1;
    Bytes out(plaintext.size(), 0xEE);
    EXPECT_FALSE(crypto.openInto(tampered, out, h.channel, h.sequence, h.epoch, h.isHostToClient));
    EXPECT_EQ(out, Bytes(out.size(), 0));
}

Bytes handshakeMessage(std::string_view label, ByteView nonce, ByteView name, std::optional<int64_t> timestamp) {
    Bytes message = toBytes(label);
    appendBigEndian(message, static_cast<uint32_t>(nonce.size()));
    message.insert(message.end(), nonce.begin(), nonce.end());
    appendBigEndian(message, static_cast<uint32_t>(name.size()));
    message.insert(message.end(), name.begin(), name.end());
    if (timestamp) appendBigEndian(message, static_cast<uint64_t>(*timestamp));
    return message;
}

TEST(PairingCryptoTest, HandshakeCodesFollowTheMessageLayout) {
    const Bytes key = counting(32, 0x40);
    const Bytes nonce = counting(32, 0x10);
    // "Zoë的iPad": 7 characters, 11 UTF-8 bytes; the length field counts bytes.
    const std::string name = "Zo\xC3\xAB\xE7\x9A\x84iPad";
    ASSERT_EQ(name.size(), 11u);
    const int64_t timestampMs = -1;  // the sign bit travels as two's complement

    const Bytes v1 = *PairingCrypto::computeHandshakeHMAC(secret32, nonce, name);
    const Bytes v2 = *PairingCrypto::computeHandshakeHMACv2(secret32, nonce, name, timestampMs);
    const auto expected1 = Hmac::sha256(key, handshakeMessage("orvane-pair-hello-v01", nonce, asBytes(name), {}));
    const auto expected2 =
        Hmac::sha256(key, handshakeMessage("orvane-pair-hello-v02", nonce, asBytes(name), timestampMs));
    EXPECT_EQ(v1, Bytes(expected1.begin(), expected1.end()));
    EXPECT_EQ(v2, Bytes(expected2.begin(), expected2.end()));
    EXPECT_EQ(v1.size(), 32u);
}

TEST(PairingCryptoTest, HandshakeVerification) {
    const Bytes nonce = counting(32, 0x10);
    const std::string name = "Ada's iPhone";
    const int64_t ts = 1'760'000'000'123;
    const Bytes v1 = *PairingCrypto::computeHandshakeHMAC(secret32, nonce, name);
    const Bytes v2 = *PairingCrypto::computeHandshakeHMACv2(secret32, nonce, name, ts);

    EXPECT_TRUE(PairingCrypto::verifyHandshakeHMAC(secret32, nonce, name, v1));
    EXPECT_TRUE(PairingCrypto::verifyHandshakeHMACv2(secret32, nonce, name, ts, v2));

    for (size_t at = 0; at < v1.size(); ++at) {
        Bytes altered = v1;
        altered[at] ^= 0x01;
        EXPECT_FALSE(PairingCrypto::verifyHandshakeHMAC(secret32, nonce, name, altered)) << "byte " << at;
    }
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMAC(secret32, nonce, name, {}));
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMAC(secret32, nonce, name, ByteView(v1).first(31)));
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMAC(secret32, nonce, "Ada's iPhone 2", v1));
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMAC(secret32, counting(32, 0x11), name, v1));
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMAC(base64Encode(counting(32, 0x41)), nonce, name, v1));
    // Versions and timestamps do not stand in for one another.
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMACv2(secret32, nonce, name, ts, v1));
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMAC(secret32, nonce, name, v2));
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMACv2(secret32, nonce, name, ts + 1, v2));
    EXPECT_FALSE(PairingCrypto::verifyHandshakeHMACv2(secret32, nonce, name, ts, {}));
}

TEST(PairingCryptoTest, GeneratedSecretsAndRandomBytes) {
    const std::string secret = PairingCrypto::generateSecretKeyBase64();
    EXPECT_EQ(secret.size(), 44u);
    EXPECT_EQ(secret.back(), '=');
    EXPECT_EQ(base64Decode(secret)->size(), 32u);
    EXPECT_TRUE(PairingCrypto::make(secret, salt));
    EXPECT_NE(PairingCrypto::generateSecretKeyBase64(), secret);

    EXPECT_TRUE(PairingCrypto::randomNonce(0).empty());
    EXPECT_TRUE(PairingCrypto::randomNonce(-5).empty());
    EXPECT_TRUE(PairingCrypto::secureRandomBytes(-1).empty());
    EXPECT_EQ(PairingCrypto::randomNonce(32).size(), 32u);
    EXPECT_NE(PairingCrypto::randomNonce(32), PairingCrypto::randomNonce(32));
}

}  // namespace
}  // namespace orvane
