#include "core/crypto/Aead.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/crypto/support/Hex.h"

namespace orvane {
namespace {

using testing::counting;
using testing::fromHex;

struct Vector {
    const char* name;
    AeadAlgorithm algorithm;
    Bytes key;
    Bytes nonce;
    Bytes aad;
    Bytes plaintext;
    Bytes ciphertext;
    Bytes tag;
};

void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

// RFC 8439 section 2.8.2.
Vector rfc8439() {
    return {"Rfc8439ChaCha20Poly1305",
            AeadAlgorithm::chacha20Poly1305,
            counting(0x80, 32),
            fromHex("070000004041424344454647"),
            fromHex("50515253c0c1c2c3c4c5c6c7"),
            toBytes("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
                    "sunscreen would be it."),
            fromHex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                    "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                    "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                    "3ff4def08e4b7a9de576d26586cec64b6116"),
            fromHex("1ae10b594f09e26a7e902ecbd0600691")};
}

// The GCM specification (McGrew and Viega), test cases 14 and 16: AES-256.
Vector gcm14() {
    return {"GcmCase14",
            AeadAlgorithm::aes256Gcm,
            Bytes(32, 0),
            Bytes(12, 0),
            {},
            Bytes(16, 0),
            fromHex("cea7403d4d606b6e074ec5d3baf39d18"),
            fromHex("d0d1c8a799996bf0265b98b5d48ab919")};
}

Vector gcm16() {
    return {"GcmCase16",
            AeadAlgorithm::aes256Gcm,
            fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
            fromHex("cafebabefacedbaddecaf888"),
            fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
            fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39"),
            fromHex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"),
            fromHex("76fc6ece0f4e1768cddf8853bb2d551b")};
}

Bytes sealedOf(const Vector& v) {
    Bytes sealed = v.ciphertext;
    sealed.insert(sealed.end(), v.tag.begin(), v.tag.end());
    return sealed;
}

class AeadVectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(AeadVectorTest, SealsAndOpensThePublishedVector) {
    const Vector& v = GetParam();
    const Aead aead(v.algorithm, v.key);
    const Bytes sealed = sealedOf(v);

    auto out = aead.seal(v.nonce, v.aad, v.plaintext);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, sealed);

    auto opened = aead.open(v.nonce, v.aad, sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, v.plaintext);
}

TEST_P(AeadVectorTest, SealsAndOpensInPlace) {
    const Vector& v = GetParam();
    const Aead aead(v.algorithm, v.key);
    Bytes buffer = v.plaintext;
    buffer.resize(v.plaintext.size() + Aead::tagSize);
    ASSERT_TRUE(aead.sealInto(v.nonce, v.aad, ByteView(buffer).first(v.plaintext.size()), buffer));
    EXPECT_EQ(buffer, sealedOf(v));

    auto length = aead.openInto(v.nonce, v.aad, buffer, buffer);
    ASSERT_TRUE(length);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(*length)), v.plaintext);
}

TEST_P(AeadVectorTest, AnyAlteredByteFailsAndLeavesNoPlaintext) {
    const Vector& v = GetParam();
    const Aead aead(v.algorithm, v.key);
    const Bytes sealed = sealedOf(v);
    for (size_t at = 0; at < sealed.size(); ++at) {
        Bytes altered = sealed;
        altered[at] ^= 0x01;
        Bytes out(altered.size() - Aead::tagSize, 0xEE);
        auto opened = aead.openInto(v.nonce, v.aad, altered, out);
        ASSERT_FALSE(opened) << "byte " << at;
        EXPECT_EQ(opened.error(), AeadError::authenticationFailure);
        EXPECT_EQ(out, Bytes(out.size(), 0)) << "byte " << at;
    }
    Bytes otherAad = v.aad;
    otherAad.push_back(0);
    EXPECT_FALSE(aead.open(v.nonce, otherAad, sealed));
    Bytes otherNonce = v.nonce;
    otherNonce[11] ^= 0x80;
    EXPECT_FALSE(aead.open(otherNonce, v.aad, sealed));
}

TEST_P(AeadVectorTest, RepeatedCallsUnderOneKeyStayExactAcrossFailuresAndOtherKeys) {
    // A thread's context keeps its last key and reloads only the nonce: every
    // step below must still give exactly the published bytes, whatever came
    // before it on the thread.
    const Vector v = GetParam();
    const Aead aead(v.algorithm, v.key);
    const Aead other(v.algorithm, Bytes(32, 0x5A));
    const Bytes sealed = sealedOf(v);
    Bytes forged = sealed;
    forged.back() ^= 1;
    const Bytes otherNonce(12, 9);
    const std::vector<std::function<void()>> steps = {
        [&] { EXPECT_TRUE(aead.seal(otherNonce, {}, v.plaintext)); },
        [&] { EXPECT_FALSE(aead.open(v.nonce, v.aad, forged)); },
        [&] { EXPECT_FALSE(other.open(v.nonce, v.aad, sealed)); },
        [&] { EXPECT_TRUE(other.seal(v.nonce, v.aad, v.plaintext)); },
        [&] { EXPECT_TRUE(aead.seal(v.nonce, {}, {})); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i]();
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(aead.seal(v.nonce, v.aad, v.plaintext), sealed);
            EXPECT_EQ(aead.open(v.nonce, v.aad, sealed), v.plaintext);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Published, AeadVectorTest, ::testing::Values(rfc8439(), gcm14(), gcm16()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AeadTest, SealAppendingKeepsThePrefixAndAllocatesNothingWithCapacity) {
    const Vector v = rfc8439();
    const Aead aead(v.algorithm, v.key);
    Bytes buffer = {0xAA, 0xBB, 0xCC};
    buffer.reserve(3 + v.plaintext.size() + Aead::tagSize);
    const uint8_t* storage = buffer.data();
    ASSERT_TRUE(aead.sealAppending(v.nonce, v.aad, v.plaintext, buffer));
    EXPECT_EQ(buffer.data(), storage);
    Bytes expected = {0xAA, 0xBB, 0xCC};
    const Bytes sealed = sealedOf(v);
    expected.insert(expected.end(), sealed.begin(), sealed.end());
    EXPECT_EQ(buffer, expected);
}

TEST(AeadTest, ShortInputAndEmptyPlaintext) {
    const Aead aead(AeadAlgorithm::chacha20Poly1305, Bytes(32, 7));
    const Bytes nonce(12, 1);
    auto tooShort = aead.open(nonce, {}, Bytes(15, 0));
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error(), AeadError::tooShort);

    auto sealed = aead.seal(nonce, asBytes("header"), {});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), Aead::tagSize);
    auto opened = aead.open(nonce, asBytes("header"), *sealed);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

TEST(AeadTest, AlgorithmsAndKeysDoNotMixOnOneThread) {
    // Each thread reuses one context per algorithm; alternating must not leak
    // a key or mode from one call into the next.
    const Bytes nonce(12, 3);
    const Bytes message = toBytes("same plaintext");
    const Aead chachaA(AeadAlgorithm::chacha20Poly1305, Bytes(32, 1));
    const Aead chachaB(AeadAlgorithm::chacha20Poly1305, Bytes(32, 2));
    const Aead gcmA(AeadAlgorithm::aes256Gcm, Bytes(32, 1));
    auto a = chachaA.seal(nonce, {}, message);
    auto g = gcmA.seal(nonce, {}, message);
    auto b = chachaB.seal(nonce, {}, message);
    ASSERT_TRUE(a && b && g);
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, *g);
    EXPECT_FALSE(chachaB.open(nonce, {}, *a));
    EXPECT_FALSE(gcmA.open(nonce, {}, *a));
    EXPECT_TRUE(chachaA.open(nonce, {}, *a));
    EXPECT_TRUE(gcmA.open(nonce, {}, *g));
}

TEST(AeadTest, OneObjectServesManyThreads) {
    const Vector v = rfc8439();
    const Aead aead(v.algorithm, v.key);
    const Bytes sealed = sealedOf(v);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                auto out = aead.seal(v.nonce, v.aad, v.plaintext);
                auto back = aead.open(v.nonce, v.aad, sealed);
                if (!out || *out != sealed || !back || *back != v.plaintext) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(AeadDeathTest, MisuseIsAProgrammingError) {
    EXPECT_DEATH(Aead(AeadAlgorithm::aes256Gcm, Bytes(16, 0)), "AEAD key must be 32 bytes");
    const Aead aead(AeadAlgorithm::chacha20Poly1305, Bytes(32, 0));
    Bytes small(10);
    EXPECT_DEATH((void)aead.sealInto(Bytes(12, 0), {}, Bytes(1, 0), small), "AEAD output too small for seal");
    EXPECT_DEATH((void)aead.seal(Bytes(8, 0), {}, {}), "AEAD nonce must be 12 bytes");
}

}  // namespace
}  // namespace orvane
