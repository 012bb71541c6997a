#include "core/common/UrlComponents.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Items = std::vector<UrlQueryItem>;

TEST(UrlComponentsTest, QueryItems) {
    struct Case {
        const char* text;
        std::optional<std::string> query;
        Items items;
    };
    const Case cases[] = {
        {"orvane://pair", std::nullopt, {}},
        {"orvane://pair?", "", {}},
        {"orvane://pair#?a=1", std::nullopt, {}},
        {"orvane:pair?a=1#b=2", "a=1", {{"a", "1"}}},
        {"x://h/p?a+b=c+d&flag&e=&=v&&%41%7e=%E7%AA%97",
         "a+b=c+d&flag&e=&=v&&%41%7e=%E7%AA%97",
         {{"a+b", "c+d"}, {"flag", std::nullopt}, {"e", ""}, {"", "v"}, {"", std::nullopt}, {"A~", "窗"}}},
        {"x://h?k=a=b", "k=a=b", {{"k", "a=b"}}},
        {"x://[::1]:80/?q=%26", "q=%26", {{"q", "&"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = UrlComponents::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->queryItems(), c.items);
    }
    EXPECT_EQ(UrlComponents::parse("Web+Cal.1-x:rest")->scheme, "Web+Cal.1-x");
}

TEST(UrlComponentsTest, PercentEncodesEverythingButUnreservedCharacters) {
    EXPECT_EQ(percentEncodedQueryComponent("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percentEncodedQueryComponent("a b+c&d=e#f/g?h%"), "a%20b%2Bc%26d%3De%23f%2Fg%3Fh%25");
    EXPECT_EQ(percentEncodedQueryComponent("\u2192\xFF"), "%E2%86%92%FF");
    const std::string value = "iPad \u2192 B\u00FCro A+B&C=D #1";
    const auto url = UrlComponents::parse("korvell://pair?n=" + percentEncodedQueryComponent(value));
    ASSERT_TRUE(url);
    const auto items = url->queryItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value, value);
}

TEST(UrlComponentsTest, PercentDecodesCompleteEscapesOnly) {
    EXPECT_EQ(percentDecoded("a%2Bb%e2%86%92+"), "a+b\u2192+");
    EXPECT_EQ(percentDecoded("%FF%00"), std::string("\xFF\0", 2));
    EXPECT_EQ(percentDecoded(""), "");
    EXPECT_EQ(percentDecoded("%zz"), std::nullopt);
    EXPECT_EQ(percentDecoded("100%"), std::nullopt);
    EXPECT_EQ(percentDecoded("%4"), std::nullopt);
}

TEST(UrlComponentsTest, RefusesWhatIsNoURL) {
    const char* refused[] = {
        "",          "plain words", "no-scheme/path?a=1", "1x://h",    "x://h?a=%4", "x://h?a=%zz",
        "x://h?a b", "x://h#a#b",   "x:/[::1]",           "x://h/[p]", " x://h",     "x://h?\xE7\xAA\x97",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(UrlComponents::parse(text)) << text;
    }
}

}  // namespace
}  // namespace orvane
