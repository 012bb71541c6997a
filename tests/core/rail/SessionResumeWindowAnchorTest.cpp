#include "core/rail/SessionResumeWindowAnchor.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(SessionResumeWindowAnchorTest, AcceptableBundleID) {
    const std::set<std::string, std::less<>> excluded = {"com.example.launcher", "com.apple.finder"};
    struct Case {
        const char* what;
        std::optional<std::string> candidate;
        std::optional<uint32_t> windowID;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, 7, std::nullopt},
        {"blanks only", " \t\n\xC2\xA0", 7, std::nullopt},
        {"finder, window 0", " com.apple.finder\n", 0, std::nullopt},
        {"finder, no window", "com.apple.finder", std::nullopt, std::nullopt},
        {"finder, window 42, despite the excluded set", " com.apple.finder\n", 42, "com.apple.finder"},
        {"excluded", "\r\ncom.example.launcher ", 3, std::nullopt},
        {"ordinary",
         "\xE3\x80\x80"
         "com.example.editor\xE2\x80\xA8",
         std::nullopt, "com.example.editor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionResumeWindowAnchor::acceptableBundleID(c.candidate, c.windowID, excluded), c.expected)
            << c.what;
    }
}

}  // namespace
}  // namespace orvane
