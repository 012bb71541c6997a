#include "core/crypto/SecureRandom.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(SecureRandomTest, GivesTheRequestedCountOfFreshBytes) {
    EXPECT_TRUE(secureRandom(0).empty());
    const Bytes a = secureRandom(32);
    const Bytes b = secureRandom(32);
    ASSERT_EQ(a.size(), 32u);
    // Equal draws of 256 bits would mean a broken source, not bad luck.
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32, 0));

    Bytes filled(64, 0);
    secureRandomFill(std::span<uint8_t>(filled).subspan(16, 32));
    EXPECT_EQ(Bytes(filled.begin(), filled.begin() + 16), Bytes(16, 0));
    EXPECT_EQ(Bytes(filled.begin() + 48, filled.end()), Bytes(16, 0));
    EXPECT_NE(Bytes(filled.begin() + 16, filled.begin() + 48), Bytes(32, 0));
}

TEST(SecureRandomTest, UUIDsAreCanonicalUpperCaseVersion4AndFresh) {
    const std::string uuid = randomUUIDString();
    ASSERT_EQ(uuid.size(), 36u);
    for (size_t i = 0; i < uuid.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(uuid[i], '-');
        } else {
            EXPECT_NE(std::string_view("0123456789ABCDEF").find(uuid[i]), std::string_view::npos);
        }
    }
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string_view("89AB").find(uuid[19]), std::string_view::npos);
    EXPECT_NE(randomUUIDString(), uuid);
}

}  // namespace
}  // namespace orvane
