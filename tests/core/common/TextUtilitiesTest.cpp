#include "core/common/TextUtilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace orvane {
namespace {

TEST(TextUtilitiesTest, TrimsAsciiAndUnicodeBlanksAtBothEndsOnly) {
    EXPECT_EQ(trimmedWhitespaceAndNewlines(" \t\r\n studio.local \v\f"), "studio.local");
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\u3000\u00A0a b\u2028\u0085"), "a b");
    EXPECT_EQ(trimmedWhitespaceAndNewlines(" \n "), "");
    EXPECT_EQ(trimmedWhitespaceAndNewlines("客厅"), "客厅");
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\u200B x"), "\u200B x");  // zero-width space is not a blank
}

TEST(TextUtilitiesTest, TrimsWhiteSpaceButKeepsLineBreaks) {
    EXPECT_EQ(trimmedWhitespace(" \t\u00A0\u3000cmd\u2009 "), "cmd");
    EXPECT_EQ(trimmedWhitespace("\n cmd \r"), "\n cmd \r");
    EXPECT_EQ(trimmedWhitespace(" \u2028k\u0085 "), "\u2028k\u0085");
    EXPECT_EQ(trimmedWhitespace(" \v\f "), "\v\f");
    EXPECT_EQ(trimmedWhitespace("   "), "");
}

TEST(TextUtilitiesTest, ChangesTheCaseOfAsciiLettersOnly) {
    EXPECT_EQ(asciiLowercased("FE80::AB%EN0"), "fe80::ab%en0");
    EXPECT_EQ(asciiLowercased("Ünicode Ä"), "Ünicode Ä");
    EXPECT_EQ(asciiUppercased("post /api?x=1"), "POST /API?X=1");
    EXPECT_EQ(asciiUppercased("ünicode ß"), "üNICODE ß");
}

TEST(TextUtilitiesTest, ReadsSignedDecimalsWithinSixtyFourBits) {
    const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
        {"0", 0},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"5x", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseDecimalInt64(text), expected);
    }
}

}  // namespace
}  // namespace orvane
