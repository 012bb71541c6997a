#include "core/rail/SessionResumeWindowAnchor.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(SessionResumeWindowAnchorTest, AcceptableBundleID) {
    const SessionResumeWindowAnchor::BundleSet excluded = {"com.example.launcher", "com.apple.finder"};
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

TEST(SessionResumeWindowAnchorTest, IsExcludedBundle) {
    const SessionResumeWindowAnchor::BundleSet excluded = {"com.example.launcher", "com.apple.finder"};
    struct Case {
        std::optional<std::string> bundleID;
        std::optional<uint32_t> windowNumber;
        bool expected;
    };
    const Case cases[] = {
        {"com.apple.finder", 0u, true},
        {"com.apple.finder", 42u, false},
        {" com.apple.finder ", std::nullopt, true},
        {"   ", 42u, true},
        {std::nullopt, 42u, true},
        {"com.example.launcher", 42u, true},
        {"com.example.editor", 0u, false},
        {"COM.APPLE.FINDER", 0u, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SessionResumeWindowAnchor::isExcludedBundle(c.bundleID, c.windowNumber, excluded), c.expected)
            << c.bundleID.value_or("(none)") << " " << c.windowNumber.value_or(999);
    }
}

TEST(SessionResumeWindowAnchorTest, ResolveAuthoritative) {
    using Anchor = SessionResumeWindowAnchor;
    using Sources = Anchor::AuthoritativeSources;
    const Anchor::BundleSet excluded = {"com.example.launcher"};
    const Anchor::RailActiveWindow launcher{"wid:9", "com.example.launcher", 9, "Launcher"};
    struct Case {
        const char* what;
        Sources sources;
        std::optional<Anchor> expected;
    };
    const Case cases[] = {
        {"the rail's window",
         {.railActive = Anchor::RailActiveWindow{"wid:7", " com.example.editor ", 7, "Editor"}},
         Anchor{"wid:7", "com.example.editor", 7u, "Editor"}},
        {"rail window without number or name takes the configured window and the focused name",
         {.railActive = Anchor::RailActiveWindow{"", "com.example.editor", 0, ""},
          .configBundleID = "com.example.editor",
          .configWindowID = 12u,
          .focusedAppName = "Focused",
          .lastActiveAppName = "Last"},
         Anchor{std::nullopt, "com.example.editor", 12u, "Focused"}},
        {"an excluded rail app falls through to the configured one",
         {.railActive = launcher, .configBundleID = "com.example.mail", .lastActiveAppName = "Last"},
         Anchor{std::nullopt, "com.example.mail", std::nullopt, "Last"}},
        {"configured window 0 takes the last window of the same app",
         {.configBundleID = "com.example.mail",
          .configWindowID = 0u,
          .lastActiveBundleID = "com.example.mail",
          .lastActiveWindowID = 33u},
         Anchor{std::nullopt, "com.example.mail", 33u, ""}},
        {"the Finder configured without a window falls through to the focused app",
         {.configBundleID = "com.apple.finder",
          .focusedBundleID = "com.example.notes",
          .focusedAppName = "",
          .lastActiveBundleID = "com.example.notes",
          .lastActiveWindowID = 4u,
          .lastActiveAppName = "Notes"},
         Anchor{std::nullopt, "com.example.notes", 4u, ""}},
        {"the last active app, window 0 dropped",
         {.railActive = launcher, .lastActiveBundleID = "com.example.notes", .lastActiveWindowID = 0u},
         Anchor{std::nullopt, "com.example.notes", std::nullopt, ""}},
        {"the Finder with a window is fine",
         {.lastActiveBundleID = "com.apple.finder", .lastActiveWindowID = 5u, .lastActiveAppName = "Finder"},
         Anchor{std::nullopt, "com.apple.finder", 5u, "Finder"}},
        {"nothing acceptable",
         {.railActive = launcher, .configBundleID = " ", .focusedBundleID = "com.apple.finder"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Anchor::resolveAuthoritative(c.sources, excluded), c.expected) << c.what;
    }
}

TEST(SessionResumeWindowAnchorTest, MatchesAndSuppression) {
    const SessionResumeWindowAnchor withWindow{.bundleID = "com.example.a", .windowID = 7u};
    const SessionResumeWindowAnchor windowZero{.bundleID = "com.example.a", .windowID = 0u};
    const SessionResumeWindowAnchor noWindow{.bundleID = "com.example.a"};
    struct Case {
        const SessionResumeWindowAnchor* anchor;
        std::string_view bundleID;
        std::optional<uint32_t> windowID;
        bool matches;
        bool suppressedWhileLocked;
    };
    const Case cases[] = {
        {&withWindow, "com.example.a", 7u, true, false}, {&withWindow, "com.example.a", 8u, false, true},
        {&withWindow, "com.example.a", 0u, true, false}, {&withWindow, "com.example.a", std::nullopt, true, false},
        {&withWindow, "com.example.b", 7u, false, true}, {&withWindow, "", 7u, false, true},
        {&withWindow, "COM.EXAMPLE.A", 7u, false, true}, {&windowZero, "com.example.a", 8u, true, false},
        {&noWindow, "com.example.a", 8u, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bundleID << " " << c.windowID.value_or(999));
        EXPECT_EQ(c.anchor->matches(c.bundleID, c.windowID), c.matches);
        EXPECT_EQ(c.anchor->shouldSuppressDriftedUpdate(true, c.bundleID, c.windowID), c.suppressedWhileLocked);
        EXPECT_FALSE(c.anchor->shouldSuppressDriftedUpdate(false, c.bundleID, c.windowID));
    }
    EXPECT_FALSE((SessionResumeWindowAnchor{}).matches("", std::nullopt));
}

}  // namespace
}  // namespace orvane
