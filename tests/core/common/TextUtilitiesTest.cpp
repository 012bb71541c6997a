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

TEST(TextUtilitiesTest, FindsTheCharactersThatActOnLayout) {
    const std::pair<std::string_view, bool> cases[] = {
        {"report 2024.pdf", false},
        {"报告（最终）.pdf", false},
        {"caf\xC3\xA9 \xE2\x80\x8B.txt", false},  // é and a zero-width space show as themselves
        {std::string_view("a\0b", 3), true},
        {"a\x1F", true},
        {"tab\there", true},
        {"\x1B[2Jclear", true},
        {"del\x7F", true},
        {"c1 \xC2\x80", true},
        {"c1 \xC2\x9F", true},
        {"nbsp \xC2\xA0", false},
        {"line \xE2\x80\xA8", true},
        {"rlm \xE2\x80\x8F", true},
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         true},  // a right-to-left override
        {"isolate \xE2\x81\xA6x\xE2\x81\xA9", true},
        {"alm \xD8\x9C", true},
        {"broken \xC3", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(escapeControlCharacters(text));
        EXPECT_EQ(containsLayoutControl(text), expected);
    }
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
