#include "core/crypto/P256.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(P256Test, BothSidesAgreeOnTheSharedSecret) {
    const auto alice = P256::PrivateKey::generate();
    const auto bob = P256::PrivateKey::generate();
    const Bytes alicePublic = alice.publicKey().x963();
    ASSERT_EQ(alicePublic.size(), P256::publicKeySize);
    EXPECT_EQ(alicePublic[0], 0x04);

    // Each side imports the other's key from its wire form, as a peer would.
    auto alicePeer = P256::PublicKey::fromX963(alicePublic);
    auto bobPeer = P256::PublicKey::fromX963(bob.publicKey().x963());
    ASSERT_TRUE(alicePeer && bobPeer);
    EXPECT_EQ(alicePeer->x963(), alicePublic);

    auto secretOfAlice = alice.sharedSecret(*bobPeer);
    auto secretOfBob = bob.sharedSecret(*alicePeer);
    ASSERT_TRUE(secretOfAlice && secretOfBob);
    EXPECT_EQ(*secretOfAlice, *secretOfBob);

    const auto carol = P256::PrivateKey::generate();
    EXPECT_NE(*carol.sharedSecret(*bobPeer), *secretOfAlice);
}

TEST(P256Test, MalformedPublicKeysAreRefused) {
    const Bytes valid = P256::PrivateKey::generate().publicKey().x963();
    Bytes offCurve = valid;
    offCurve[64] ^= 0x01;
    Bytes compressedPrefix = valid;
    compressedPrefix[0] = 0x02;
    Bytes zeroPoint(65, 0);
    zeroPoint[0] = 0x04;
    const Bytes cases[] = {
        {}, Bytes(valid.begin(), valid.end() - 1), valid, offCurve, compressedPrefix, zeroPoint, Bytes(65, 0xFF)};
    EXPECT_TRUE(P256::PublicKey::fromX963(cases[2]));
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (i == 2) continue;
        EXPECT_FALSE(P256::PublicKey::fromX963(cases[i])) << "case " << i;
    }
    Bytes withExtra = valid;
    withExtra.push_back(0);
    EXPECT_FALSE(P256::PublicKey::fromX963(withExtra));
}

}  // namespace
}  // namespace orvane
