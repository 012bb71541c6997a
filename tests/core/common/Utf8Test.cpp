#include "core/common/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

TEST(Utf8Test, WellFormedReplacesEachBadByteAndKeepsGoodText) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"Report \xE2\x80\x94 Pages", "Report \xE2\x80\x94 Pages"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        // A truncated three-byte sequence: each of its two bytes stands alone.
        {"x\xE2\x80", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        // An overlong slash and an encoded surrogate are not text either.
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.in);
        const auto repaired = utf8::wellFormed(each.in);
        EXPECT_EQ(repaired, each.out);
        EXPECT_TRUE(utf8::isValid(asBytes(repaired)));
    }
}

}  // namespace
}  // namespace orvane
