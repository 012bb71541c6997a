#include "host/input/TextChunker.h"

#include <gtest/gtest.h>

#include <limits>

#include "host/input/SyntheticEvents.h"

namespace orvane {
namespace {

TEST(TextChunkerTest, ChunksAreSixteenUnitsAndNeverSplitAPair) {
    const std::u16string plain = u"abcdefghijklmnopq";             // 17 units
    const std::u16string pair = u"abcdefghijklmno\U0001F600";      // 17 units, the 16th a high surrogate
    const std::u16string pairAtEnd = u"abcdefghijklmn\U0001F600";  // 16 units, the pair ends it
    struct Case {
        const char* what;
        std::u16string_view text;
        std::vector<size_t> sizes;
    } cases[] = {
        {"17 units", plain, {16, 1}},
        {"a pair across the cut", pair, {15, 2}},
        {"a pair at the very end", pairAtEnd, {16}},
        {"empty", u"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> sizes;
        std::u16string joined;
        for (const auto chunk : TextChunker::chunks(c.text)) {
            sizes.push_back(chunk.size());
            joined += chunk;
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(joined, c.text);
    }
}

TEST(TextChunkerTest, Utf8BecomesUtf16) {
    EXPECT_EQ(TextChunker::utf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
    EXPECT_EQ(TextChunker::utf16("\xFF"), u"\uFFFD");
}

TEST(SyntheticEventsTest, RoundingAndFlags) {
    EXPECT_EQ(SyntheticEvents::rounded(2.5), 3);
    EXPECT_EQ(SyntheticEvents::rounded(-2.5), -3);
    EXPECT_EQ(SyntheticEvents::rounded(1e300), 0);
    EXPECT_EQ(SyntheticEvents::rounded(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(SyntheticEvents::flags({KeyModifiers::command | KeyModifiers::shift | 0x40}),
              event_flag::command | event_flag::shift);
    EXPECT_EQ(SyntheticEvents::flags(
                  {KeyModifiers::fn | KeyModifiers::capsLock | KeyModifiers::option | KeyModifiers::control}),
              event_flag::function | event_flag::capsLock | event_flag::option | event_flag::control);
    const auto scroll = SyntheticEvents::scroll(false, 5, 40000, -1.5, {1, 2});
    EXPECT_EQ(describe(scroll),
              "type=22 flags=0x0 at=(1,2) wheels=(-2,32000) f88=1 f93=-98304 f94=2097152000 f96=-2 f97=32000 "
              "f99=128 f123=0");
}

}  // namespace
}  // namespace orvane
