#include "platform/x11/X11Properties.h"

#include <gtest/gtest.h>

#include "core/common/Utf8.h"

namespace orvane {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(X11PropertiesTest, TextIsCutToValidUtf8WithinTheLimit) {
    struct Case {
        const char* name;
        std::string input;
        size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "xterm", 4096, "xterm"},
        {"cut before a character that does not fit", "ab\xC3\xA9", 3, "ab"},
        {"ill-formed byte replaced",
         "a\xFF"
         "b",
         4096,
         "a\xEF\xBF\xBD"
         "b"},
        {"truncated sequence at the end", "a\xE2\x82", 4096, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", 4096, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"euro fits exactly", "\xE2\x82\xAC", 3, "\xE2\x82\xAC"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto text = x11_property::boundedUtf8(bytesOf(test.input), test.limit);
        EXPECT_EQ(text, test.expected);
        EXPECT_TRUE(utf8::isValid(bytesOf(text)));
    }
}

TEST(X11PropertiesTest, ALongTitleOfBadBytesStaysWithinFourKilobytes) {
    std::string input;
    for (int i = 0; i < 5000; ++i) input += (i % 3 == 0) ? "\xFF" : "\xE2\x82\xAC";
    const auto text = x11_property::boundedUtf8(bytesOf(input));
    EXPECT_LE(text.size(), x11_property::maxTextBytes);
    EXPECT_GT(text.size(), x11_property::maxTextBytes - 3);
    EXPECT_TRUE(utf8::isValid(bytesOf(text)));
}

TEST(X11PropertiesTest, Latin1BecomesUtf8) {
    EXPECT_EQ(x11_property::latin1ToUtf8(bytesOf("caf\xE9")), "caf\xC3\xA9");
    EXPECT_EQ(x11_property::latin1ToUtf8(bytesOf("\xE9\xE9"), 3), "\xC3\xA9");
}

}  // namespace
}  // namespace orvane
