#include "core/crypto/Hkdf.h"

#include <gtest/gtest.h>

#include "tests/core/crypto/support/Hex.h"

namespace orvane {
namespace {

using testing::counting;
using testing::fromHex;
using testing::repeated;

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
TEST(HkdfTest, Rfc5869Vectors) {
    struct Case {
        const char* name;
        Bytes ikm;
        Bytes salt;
        Bytes info;
        std::string_view okm;
    } cases[] = {
        {"1", repeated(0x0b, 22), counting(0x00, 13), counting(0xf0, 10),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"2", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"3",
         repeated(0x0b, 22),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        const Bytes expected = fromHex(c.okm);
        EXPECT_EQ(Hkdf::sha256(c.ikm, c.salt, c.info, expected.size()), expected) << "case " << c.name;
        Bytes into(expected.size());
        Hkdf::sha256Into(c.ikm, c.salt, c.info, into);
        EXPECT_EQ(into, expected) << "case " << c.name;
    }
}

TEST(HkdfTest, OutputLengthLimits) {
    const Bytes ikm = repeated(0x0b, 22);
    EXPECT_TRUE(Hkdf::sha256(ikm, {}, {}, 0).empty());
    EXPECT_EQ(Hkdf::sha256(ikm, {}, {}, Hkdf::maxOutputSize).size(), Hkdf::maxOutputSize);
    EXPECT_DEATH(Hkdf::sha256(ikm, {}, {}, Hkdf::maxOutputSize + 1), "HKDF-SHA256 output longer than 8160 bytes");
}

}  // namespace
}  // namespace orvane
