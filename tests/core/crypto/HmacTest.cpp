#include "core/crypto/Hmac.h"

#include <gtest/gtest.h>

#include "core/crypto/ConstantTime.h"
#include "tests/core/crypto/support/Hex.h"

namespace orvane {
namespace hmac_test {
namespace {

using testing::counting;
using testing::fromHex;
using testing::repeated;

Bytes asBytesOf(const Hmac::Code& code) { return {code.begin(), code.end()}; }

// RFC 4231 section 4, HMAC-SHA256 (case 5 truncates the output and is left out).
TEST(HmacTest, Rfc4231Vectors) {
    struct Case {
        const char* name;
        Bytes key;
        Bytes data;
        std::string_view code;
    } cases[] = {
        {"1", repeated(0x0b, 20), toBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", toBytes("Jefe"), toBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", counting(0x01, 25), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", repeated(0xaa, 131), toBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeated(0xaa, 131),
         toBytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
                 "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asBytesOf(Hmac::sha256(c.key, c.data)), fromHex(c.code)) << "case " << c.name;
    }
}

TEST(HmacTest, IncrementalMatchesOneShotAndReusesTheKey) {
    const Bytes key = toBytes("Jefe");
    Hmac hmac(key);
    hmac.update(asBytes("what do ya "));
    hmac.update(asBytes("want for nothing?"));
    const auto expected = Hmac::sha256(key, asBytes("what do ya want for nothing?"));
    EXPECT_EQ(hmac.finish(), expected);
    hmac.update(asBytes("what do ya want for nothing?"));
    EXPECT_EQ(hmac.finish(), expected);
}

TEST(HmacTest, EmptyKeyAndMessageAreAccepted) {
    // HMAC-SHA256("", "") as computed by any conforming implementation.
    EXPECT_EQ(asBytesOf(Hmac::sha256({}, {})),
              fromHex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(ConstantTimeTest, ComparesLengthAndEveryByte) {
    const Bytes code = fromHex("0102030405");
    EXPECT_TRUE(constantTimeEqual(code, fromHex("0102030405")));
    EXPECT_FALSE(constantTimeEqual(code, fromHex("0102030406")));
    EXPECT_FALSE(constantTimeEqual(code, fromHex("8102030405")));
    EXPECT_FALSE(constantTimeEqual(code, fromHex("01020304")));
    EXPECT_FALSE(constantTimeEqual(code, {}));
    EXPECT_TRUE(constantTimeEqual({}, {}));
}

}  // namespace
}  // namespace hmac_test
}  // namespace orvane
