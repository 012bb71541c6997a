#include "core/common/Base64.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// RFC 4648 section 10 vectors.
TEST(Base64Test, RfcVectorsRoundTrip) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(asBytes(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), toBytes(plain)) << encoded;
    }
}

TEST(Base64Test, UrlAlphabetWithoutPadding) {
    const Bytes bytes = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64Encode(bytes), "+/+/");
    EXPECT_EQ(base64Encode(bytes, Base64Alphabet::url, false), "-_-_");
    EXPECT_EQ(base64Encode(Bytes{0xFB}, Base64Alphabet::url, false), "-w");
    EXPECT_EQ(base64Decode("-w", Base64Alphabet::url, false), (Bytes{0xFB}));
    EXPECT_EQ(base64Decode("-w==", Base64Alphabet::url, false), (Bytes{0xFB}));
}

TEST(Base64Test, MalformedTextIsRefused) {
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", " Zm9v", "Zh==", "Zm9v-_==", "Z"}) {
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(base64Decode("+/+/", Base64Alphabet::url), std::nullopt);
}

}  // namespace
}  // namespace orvane
