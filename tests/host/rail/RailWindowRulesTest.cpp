#include "host/rail/RailWindowRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/common/Utf8.h"

namespace orvane {
namespace {

using Rules = RailWindowRules;

TEST(RailWindowRulesTest, CleanRailTitleDropsOneAppSuffixAndCutsAt72Characters) {
    const std::string eighty(80, 'a');
    // 73 CJK characters of three bytes each, then the cut must not split one.
    std::string cjk;
    for (int i = 0; i < 73; ++i) cjk += "\xE6\x96\x87";
    // "e" with a combining acute accent is one user-perceived character.
    std::string accents;
    for (int i = 0; i < 73; ++i) accents += "e\xCC\x81";
    const struct {
        std::string title;
        std::string app;
        std::string expected;
    } cases[] = {
        {"Report \xE2\x80\x94 Pages", "Pages", "Report"},
        {"Report - Pages", "Pages", "Report"},
        {"Report \xE2\x80\x93 Pages", "Pages", "Report"},
        {"Pages", "Pages", "Pages"},
        {" - Pages", "Pages", "- Pages"},  // the suffix is as long as the trimmed title
        {"a \xE2\x80\x94 Pages - Pages", "Pages", "a \xE2\x80\x94 Pages"},  // at most one suffix
        {"Report \xE2\x80\x94 Pages  ", " Pages\n", "Report"},
        {"Report \xE2\x80\x94 pages", "Pages", "Report \xE2\x80\x94 pages"},  // case counts
        {"Report", "", "Report"},
        {"  \n\r  ", "Pages", ""},
        {"line\none\rtwo", "", "line one two"},
        {eighty, "", std::string(72, 'a')},
        {std::string(71, 'a') + " b", "", std::string(71, 'a')},  // cut, then trimmed again
        {cjk, "", cjk.substr(0, 72 * 3)},
        {accents, "", accents.substr(0, 72 * 3)},
        {"bad \xFF byte", "", "bad \xEF\xBF\xBD byte"},
        {"x\xC3", "", "x\xEF\xBF\xBD"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        const auto cleaned = Rules::cleanRailTitle(each.title, each.app);
        EXPECT_EQ(cleaned, each.expected);
        EXPECT_TRUE(utf8::isValid(asBytes(cleaned)));
    }
}

TEST(RailWindowRulesTest, EligibleWindowsAreStandardOrDialogWindowsOfAtLeast200By140) {
    const struct {
        std::string role;
        std::string subrole;
        Rect frame;
        bool minimized;
        bool eligible;
    } cases[] = {
        {"AXWindow", "AXStandardWindow", {0, 0, 200, 140}, false, true},
        {"AXWindow", "AXDialog", {0, 0, 800, 600}, false, true},
        {"AXWindow", "AXStandardWindow", {0, 0, 800, 600}, true, false},
        {"AXWindow", "AXFloatingWindow", {0, 0, 800, 600}, false, false},
        {"AXWindow", "", {0, 0, 800, 600}, false, false},
        {"AXSheet", "AXStandardWindow", {0, 0, 800, 600}, false, false},
        {"AXWindow", "AXStandardWindow", {0, 0, 199.9, 600}, false, false},
        {"AXWindow", "AXStandardWindow", {0, 0, 800, 139.5}, false, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.role + "/" + each.subrole);
        EXPECT_EQ(Rules::isEligibleAXRailWindow(each.role, each.subrole, each.frame, each.minimized), each.eligible);
    }
}

TEST(RailWindowRulesTest, FramesThatAreNotFiniteOrTooLargeCountAsAbsent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Rect frame;
        bool usable;
    } cases[] = {
        {{0, 0, 800, 600}, true},     {{-1e9, 1e9, 1e9, 1e9}, true}, {{nan, 0, 800, 600}, false},
        {{0, 0, inf, 600}, false},    {{0, -inf, 800, 600}, false},  {{0, 0, 800, 1e300}, false},
        {{-2e9, 0, 800, 600}, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.frame.x);
        EXPECT_EQ(Rules::usableFrame(each.frame).has_value(), each.usable);
    }
}

TEST(RailWindowRulesTest, ExcludedNamesAndEcosystemAppsCompareExactly) {
    EXPECT_TRUE(Rules::isExcludedOwnerName("\xE7\xA8\x8B\xE5\xBA\x8F\xE5\x9D\x9E"));  // 程序坞
    EXPECT_TRUE(Rules::isExcludedOwnerName("Spotlight"));
    EXPECT_FALSE(Rules::isExcludedOwnerName("spotlight"));
    EXPECT_FALSE(Rules::isExcludedOwnerName("Dock "));
    EXPECT_TRUE(Rules::isEcosystemBundleID("com.quenlyworks.korvell.mac.dev"));
    EXPECT_TRUE(Rules::isEcosystemBundleID("com.vardel.orvane.mac"));
    EXPECT_FALSE(Rules::isEcosystemBundleID("com.quenlyworks.korvell.MAC"));
}

}  // namespace
}  // namespace orvane
