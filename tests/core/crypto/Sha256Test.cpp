#include "core/crypto/Sha256.h"

#include <gtest/gtest.h>

#include "tests/core/crypto/support/Hex.h"

namespace orvane {
namespace sha256_test {
namespace {

using testing::fromHex;

Bytes asBytesOf(const Sha256::Digest& digest) { return {digest.begin(), digest.end()}; }

// FIPS 180-4 examples (one- and two-block messages) and the empty message.
TEST(Sha256Test, PublishedVectors) {
    struct Case {
        std::string_view message;
        std::string_view digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asBytesOf(Sha256::hash(asBytes(c.message))), fromHex(c.digest)) << c.message;
    }
}

TEST(Sha256Test, IncrementalMatchesOneShotAndRestarts) {
    const std::string_view message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 sha;
    for (size_t at = 0; at < message.size(); at += 7) sha.update(asBytes(message.substr(at, 7)));
    EXPECT_EQ(sha.finish(), Sha256::hash(asBytes(message)));
    sha.update(asBytes("abc"));
    EXPECT_EQ(sha.finish(), Sha256::hash(asBytes("abc")));
}

}  // namespace
}  // namespace sha256_test
}  // namespace orvane
