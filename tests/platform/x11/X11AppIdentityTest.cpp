// Which desktop entry a client window belongs to, and the stable ID of a
// window no entry claims.

#include "platform/x11/X11AppIdentity.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace orvane {
namespace {

AppBundle entry(std::string id, std::vector<std::string> command, std::optional<std::string> windowClass = {}) {
    return {.bundleID = std::move(id), .name = "N", .command = std::move(command), .windowClass = windowClass};
}

TEST(X11AppIdentityTest, WindowsMatchEntriesAsTaskBarsMatchThem) {
    const std::vector<AppBundle> apps{
        entry("debian-xterm", {"xterm"}, "XTerm"),
        entry("debian-uxterm", {"uxterm"}, "UXTerm"),
        entry("org.example.Viewer", {"/opt/viewer/bin/viewer", "--new"}),
        entry("gimp", {"gimp-2.10"}),
        entry("python-a", {"python3", "a.py"}),
        entry("python-b", {"python3", "b.py"}),
        entry("org.example.Mail", {"mailer"}, "Thunder"),
    };
    struct Case {
        const char* name;
        X11AppIdentity::Window window;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"StartupWMClass, by class", {.className = "XTerm", .instanceName = "xterm"}, "debian-xterm"},
        {"StartupWMClass, by instance", {.className = "Other", .instanceName = "UXTerm"}, "debian-uxterm"},
        {"StartupWMClass before the file name", {.className = "Thunder", .instanceName = "gimp"}, "org.example.Mail"},
        {"file name, any case", {.className = "Gimp", .instanceName = "gimp-2.10"}, "gimp"},
        {"reverse-DNS file name", {.className = "Viewer", .instanceName = "viewer"}, "org.example.Viewer"},
        {"the executable of the pid", {.className = "Q", .executable = "/usr/bin/mailer"}, "org.example.Mail"},
        {"a program two entries run", {.className = "Py", .executable = "/usr/bin/python3"}, std::nullopt},
        {"nothing matches", {.className = "XClock", .instanceName = "xclock"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = X11AppIdentity::entryOf(apps, c.window);
        EXPECT_EQ(found ? std::optional(found->bundleID) : std::nullopt, c.expected);
    }
}

TEST(X11AppIdentityTest, AWindowOfNoEntryGetsAnIDFromItsClass) {
    const auto clock = X11AppIdentity::of({}, {.className = "XClock", .instanceName = "xclock"});
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->bundleID, "wmclass.xclock");
    EXPECT_EQ(clock->name, "XClock");
    EXPECT_FALSE(clock->bundle);
    EXPECT_EQ(X11AppIdentity::unlistedID("", "my app/π"), "wmclass.my_app___");
    EXPECT_FALSE(X11AppIdentity::unlistedID("", ""));
    EXPECT_FALSE(X11AppIdentity::of({}, {}));
    const auto own = X11AppIdentity::executableOf(static_cast<int32_t>(::getpid()));
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->ends_with("orvane_platform_x11_tests")) << *own;
    EXPECT_FALSE(X11AppIdentity::executableOf(0));
}

}  // namespace
}  // namespace orvane
