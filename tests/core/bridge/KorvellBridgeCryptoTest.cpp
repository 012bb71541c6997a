#include "core/bridge/KorvellBridgeCrypto.h"

#include <gtest/gtest.h>

#include <set>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellFrameHeader.h"
#include "core/common/Base64.h"
#include "core/crypto/Sha256.h"
#include "tests/core/bridge/support/WirePrinting.h"
#include "tests/core/crypto/support/Hex.h"

namespace orvane {
namespace korvell_bridge_crypto_test {
namespace {

using testing::fromHex;
namespace k = KorvellBridgeConstants;
using Crypto = KorvellBridgeCrypto;

constexpr std::string_view secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0 to 31

KorvellRealtimeKey realtimeKey() { return *Crypto::deriveUDPSessionKey(secret); }

TEST(KorvellBridgeCryptoTest, NonceIsTheDirectionPrefixThenTheSequenceNumber) {
    const KorvellNonce fromCompanion = Crypto::makeNonce(k::clientToServerSalt, 0x0102030405060708);
    EXPECT_EQ(Bytes(fromCompanion.begin(), fromCompanion.end()), fromHex("51584332 0102030405060708"));
    const KorvellNonce fromBridge = Crypto::makeNonce(k::serverToClientSalt, 1);
    EXPECT_EQ(Bytes(fromBridge.begin(), fromBridge.end()), fromHex("51585332 0000000000000001"));
}

TEST(KorvellBridgeCryptoTest, SealedBytesOpenOnlyWithTheSameKeyNonceAndHeader) {
    const auto key = realtimeKey();
    const auto header = KorvellFrameHeader{.deviceIDHash = 5, .seq = 9}.encode();
    const Bytes plaintext = toBytes("payload");
    const KorvellNonceFields fromCompanion{k::clientToServerSalt, 9};
    const auto sealed = Crypto::sealUDP(plaintext, key, fromCompanion, header);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), plaintext.size() + 16);
    EXPECT_EQ(Crypto::openUDP(*sealed, key, fromCompanion, header), plaintext);

    const auto failed = std::unexpected(KorvellWireError::authenticationFailed());
    for (size_t at = 0; at < header.size(); ++at) {
        SCOPED_TRACE(at);
        auto changed = header;
        changed[at] ^= 0x01;
        EXPECT_EQ(Crypto::openUDP(*sealed, key, fromCompanion, changed), failed);
    }
    EXPECT_EQ(Crypto::openUDP(*sealed, key, {k::serverToClientSalt, 9}, header), failed);
    EXPECT_EQ(Crypto::openUDP(*sealed, key, {k::clientToServerSalt, 10}, header), failed);
    auto otherKey = key;
    otherKey[0] ^= 0x80;
    EXPECT_EQ(Crypto::openUDP(*sealed, otherKey, fromCompanion, header), failed);
}

TEST(KorvellBridgeCryptoTest, OpeningNeedsAtLeastATag) {
    const auto key = realtimeKey();
    const KorvellNonceFields nonce{k::clientToServerSalt, 1};
    EXPECT_EQ(Crypto::openUDP(Bytes(15), key, nonce, {}), std::unexpected(KorvellWireError::invalidCiphertext()));
    EXPECT_EQ(Crypto::openUDP(Bytes(16), key, nonce, {}), std::unexpected(KorvellWireError::authenticationFailed()));
    const auto emptySealed = Crypto::sealUDP({}, key, nonce, {});
    ASSERT_TRUE(emptySealed);
    EXPECT_EQ(emptySealed->size(), 16u);
    EXPECT_EQ(Crypto::openUDP(*emptySealed, key, nonce, {}), Bytes{});
}

TEST(KorvellBridgeCryptoTest, SecretsAreStrictBase64OfExactlyThirtyTwoBytes) {
    const std::string generated = Crypto::generateSecretBase64();
    EXPECT_EQ(generated.size(), 44u);
    EXPECT_TRUE(Crypto::decodeSecret(generated));
    EXPECT_NE(Crypto::generateSecretBase64(), generated);

    const std::string padded(secret);
    const std::string refused[] = {
        padded.substr(0, 43),        // final "=" missing
        base64Encode(Bytes(31, 1)),  // 31 bytes
        base64Encode(Bytes(33, 1)),  // 33 bytes
        " " + padded,                // a blank
        padded.substr(0, 20) + "\n" + padded.substr(20),
        "",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Crypto::decodeSecret(text), std::unexpected(KorvellWireError::invalidSecret()));
        EXPECT_EQ(Crypto::deriveUDPSessionKey(text), std::unexpected(KorvellWireError::invalidSecret()));
    }
    const auto decoded = Crypto::decodeSecret(secret);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Bytes(decoded->begin(), decoded->end()), testing::counting(0, 32));
}

TEST(KorvellBridgeCryptoTest, RealtimeKeyDependsOnTheSecretAlone) {
    EXPECT_EQ(realtimeKey(), realtimeKey());
    EXPECT_NE(*Crypto::deriveUDPSessionKey(base64Encode(Bytes(32, 1))), realtimeKey());
}

TEST(KorvellBridgeCryptoTest, DeviceIDHashIsTheDigestsFirstEightBytesBigEndian) {
    // SHA-256 of no bytes starts e3b0c442 98fc1c14.
    EXPECT_EQ(Crypto::deviceIDHash(""), 0xe3b0c44298fc1c14u);
    const auto digest = Sha256::hash(asBytes("iPhone-7F3A"));
    uint64_t expected = 0;
    for (int i = 0; i < 8; ++i) expected = expected << 8 | digest[i];
    EXPECT_EQ(Crypto::deviceIDHash("iPhone-7F3A"), expected);
}

std::array<uint8_t, 32> randomWords(std::initializer_list<uint32_t> words) {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(0xFF);  // words not given lie above the limit
    size_t at = 0;
    for (uint32_t word : words) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes[at++] = static_cast<uint8_t>(word >> shift);
    }
    return bytes;
}

TEST(KorvellBridgeCryptoTest, PinTakesTheFirstWordBelowTheLimitModuloAMillion) {
    struct Row {
        std::initializer_list<uint32_t> words;
        std::optional<std::string> pin;
    };
    const Row rows[] = {
        {{4'293'999'999u}, "999999"},
        {{1'000'000u}, "000000"},
        {{0}, "000000"},
        {{123'456'789u}, "456789"},
        {{4'294'000'000u, 42}, "000042"},  // at the limit: the next word counts
        {{4'294'967'295u, 4'294'000'000u, 7'000'123u}, "000123"},
        {{4'294'000'000u, 4'294'000'000u, 4'294'000'000u, 4'294'000'000u, 4'294'000'000u, 4'294'000'000u,
          4'294'000'000u, 5u},
         "000005"},          // the eighth word
        {{}, std::nullopt},  // all eight at or above: draw again
    };
    for (const Row& row : rows) {
        const auto random = randomWords(row.words);
        SCOPED_TRACE(toHex(random));
        EXPECT_EQ(Crypto::pairingPinFromRandom(random), row.pin);
    }
}

TEST(KorvellBridgeCryptoTest, GeneratedPinsAreSixDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string pin = Crypto::generatePairingPin();
        ASSERT_EQ(pin.size(), 6u);
        EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos) << pin;
        seen.insert(pin);
    }
    EXPECT_GT(seen.size(), 40u);
}

class KorvellPairingSealTest : public ::testing::Test {
  protected:
    const P256::PrivateKey client = P256::PrivateKey::generate();
    const std::string clientPub = base64Encode(client.publicKey().x963());
    const std::string secretText = Crypto::generateSecretBase64();
};

TEST_F(KorvellPairingSealTest, OpensOnlyForTheSameDeviceAndPin) {
    const auto seal = Crypto::sealPairingSecret(secretText, "dev-1", "123456", clientPub);
    ASSERT_TRUE(seal);
    EXPECT_EQ(base64Decode(seal->sealedSecretBase64)->size(), secretText.size() + 28);
    const auto serverPub = base64Decode(seal->serverPubBase64);
    ASSERT_EQ(serverPub->size(), 65u);
    EXPECT_EQ((*serverPub)[0], 0x04);

    EXPECT_EQ(Crypto::openSealedPairingSecret(*seal, client, "dev-1", "123456"), secretText);
    EXPECT_EQ(Crypto::openSealedPairingSecret(*seal, client, "dev-1", "123457"), std::nullopt);
    EXPECT_EQ(Crypto::openSealedPairingSecret(*seal, client, "dev-2", "123456"), std::nullopt);
    EXPECT_EQ(Crypto::openSealedPairingSecret(*seal, P256::PrivateKey::generate(), "dev-1", "123456"), std::nullopt);
    auto damaged = *seal;
    damaged.sealedSecretBase64[10] = damaged.sealedSecretBase64[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Crypto::openSealedPairingSecret(damaged, client, "dev-1", "123456"), std::nullopt);
}

TEST_F(KorvellPairingSealTest, RefusesPublicKeysThatAreNotUncompressedPointsOnTheCurve) {
    const Bytes x963 = client.publicKey().x963();
    Bytes compressed(x963.begin(), x963.begin() + 33);
    compressed[0] = (x963[64] & 1) ? 0x03 : 0x02;
    Bytes offCurve = x963;
    offCurve[64] ^= 0x01;
    const std::string refused[] = {base64Encode(compressed), base64Encode(offCurve), "not base64", ""};
    const auto good = Crypto::sealPairingSecret(secretText, "dev-1", "123456", clientPub);
    ASSERT_TRUE(good);
    for (const auto& key : refused) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Crypto::sealPairingSecret(secretText, "dev-1", "123456", key), std::nullopt);
        auto withBadServerKey = *good;
        withBadServerKey.serverPubBase64 = key;
        EXPECT_EQ(Crypto::openSealedPairingSecret(withBadServerKey, client, "dev-1", "123456"), std::nullopt);
    }
}

TEST_F(KorvellPairingSealTest, ABoxShorterThanNonceAndTagGivesNone) {
    auto seal = *Crypto::sealPairingSecret("", "dev-1", "123456", clientPub);
    EXPECT_EQ(base64Decode(seal.sealedSecretBase64)->size(), 28u);
    EXPECT_EQ(Crypto::openSealedPairingSecret(seal, client, "dev-1", "123456"), "");
    seal.sealedSecretBase64 = base64Encode(Bytes(27, 0));
    EXPECT_EQ(Crypto::openSealedPairingSecret(seal, client, "dev-1", "123456"), std::nullopt);
}

TEST(KorvellBridgeCryptoTest, ConstantTimeEqualComparesLengthsThenEveryByte) {
    EXPECT_TRUE(Crypto::constantTimeEqual(ByteView{}, ByteView{}));
    EXPECT_FALSE(Crypto::constantTimeEqual(Bytes{1, 2}, Bytes{1, 2, 3}));
    EXPECT_FALSE(Crypto::constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
    EXPECT_TRUE(Crypto::constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
    EXPECT_TRUE(Crypto::constantTimeEqual("héllo", "héllo"));
    EXPECT_FALSE(Crypto::constantTimeEqual("abc", "abd"));
}

}  // namespace
}  // namespace korvell_bridge_crypto_test
}  // namespace orvane
