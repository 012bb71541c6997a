#include "core/common/UnicodeText.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(UnicodeTextTest, LowercasingAndComparisonCoverAllScripts) {
    EXPECT_EQ(unicodeLowercased("ÉDITEUR Ünïcode ΣΟΦΙΑ ДОМ Ａ"), "éditeur ünïcode σοφια дом ａ");
    EXPECT_EQ(unicodeLowercased("\u0130"), "i\u0307");  // the root locale, not Turkish rules
    EXPECT_EQ(unicodeLowercased("E\u0301"), "\u00E9");  // composed
    EXPECT_EQ(unicodeLowercased("A\xFF"), "a\xFF");     // ill-formed bytes are kept

    EXPECT_EQ(unicodeUppercased("éclair straße ǆ"), "ÉCLAIR STRASSE Ǆ");
    EXPECT_EQ(unicodeUppercased("e\u0301"), "\u00C9");  // composed
    EXPECT_EQ(unicodeUppercased("i"), "I");             // the root locale, not Turkish rules

    EXPECT_TRUE(unicodeEqualsIgnoringCase("STRASSE", "straße"));
    EXPECT_TRUE(unicodeEqualsIgnoringCase("Cafe\u0301", "CAFÉ"));
    EXPECT_TRUE(unicodeEqualsIgnoringCase("", ""));
    EXPECT_FALSE(unicodeEqualsIgnoringCase("Mail", "Mails"));
    EXPECT_FALSE(unicodeEqualsIgnoringCase("微信", "微博"));
}

TEST(UnicodeTextTest, CharactersAreWhatAReaderCounts) {
    EXPECT_EQ(unicodeCharacterCount("", 3), 0u);
    EXPECT_EQ(unicodeCharacterCount("abcd", 3), 3u);
    EXPECT_EQ(unicodeCharacterCount("微信", 3), 2u);
    EXPECT_EQ(unicodeCharacterCount("e\u0301\U0001F1E8\U0001F1F3", 9), 2u);  // an accented e and a flag
    EXPECT_EQ(unicodeCharacterCount("a\xFF"
                                    "b",
                                    9),
              3u);
    EXPECT_EQ(unicodeCharacterCount("abc", 0), 0u);
}

TEST(UnicodeTextTest, APrefixNeverCutsACharacter) {
    const std::string_view text = "e\u0301\U0001F1E8\U0001F1F3x";  // accented e, flag, x
    EXPECT_EQ(unicodeCharacterPrefix(text, 0), "");
    EXPECT_EQ(unicodeCharacterPrefix(text, 1), "e\u0301");
    EXPECT_EQ(unicodeCharacterPrefix(text, 2), "e\u0301\U0001F1E8\U0001F1F3");
    EXPECT_EQ(unicodeCharacterPrefix(text, 3), text);
    EXPECT_EQ(unicodeCharacterPrefix(text, 99), text);
    EXPECT_EQ(unicodeCharacterPrefix("", 2), "");
}

}  // namespace
}  // namespace orvane
