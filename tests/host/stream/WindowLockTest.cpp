#include "host/stream/WindowLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/stream/WorkspaceDisposal.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "tests/host/rail/support/RailTestBed.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using orvane::test::RailTestBed;
using orvane::test::railWindow;

// The interference test alone: the focus sequences, the uptimes and the
// machine's idle times decide.
TEST(WindowLockInterference, OnlyAnUntouchedRailAndMachineLetTheLockRestore) {
    struct Case {
        const char* name;
        WindowLock::InterferenceReading reading;
        bool noPhysicalInput;
        bool nothingInterfered;
    };
    const Case cases[] = {
        {"nobody acted", {7, 7, 100, 100.5, 30, 40}, true, true},
        {"a rail focus request", {7, 8, 100, 100.5, 30, 40}, true, false},
        {"a click after the anchor", {7, 7, 100, 100.5, 0.2, 40}, false, false},
        {"a key press after the anchor", {7, 7, 100, 100.5, 30, 0.2}, false, false},
        {"a click at the anchor's moment", {7, 7, 100, 100.5, 0.5, 40}, false, false},
        {"a click just before the anchor", {7, 7, 100, 100.5, 0.51, 40}, true, true},
        {"a clock behind the anchor counts 0", {7, 7, 100, 99, 0.01, 0.01}, true, true},
        {"an input at the very moment, clock behind", {7, 7, 100, 99, 0, 40}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowLock::noPhysicalInputSince(c.reading), c.noPhysicalInput);
        EXPECT_EQ(WindowLock::nothingInterfered(c.reading), c.nothingInterfered);
    }
}

TEST(WindowLockLogField, EscapesControlCharactersAndCutsWholeCharactersAndEscapes) {
    struct Case {
        const char* name;
        std::string text;
        size_t maxBytes;
        std::string field;
    };
    const Case cases[] = {
        {"plain", "com.apple.Notes", 256, "com.apple.Notes"},
        {"a line feed and an escape", "a\nb\x1b[2J", 256, "a\\nb\\x1b[2J"},
        {"cut in plain text", std::string(300, 'a'), 256, std::string(256, 'a')},
        {"an escape that would cross the limit", "abc\x01", 6, "abc"},
        {"a character that would cross the limit", "ab\xE5\xBE\xAE", 4, "ab"},
        {"a whole character at the limit", "a\xE5\xBE\xAE", 4, "a\xE5\xBE\xAE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windowLockLogField(c.text, c.maxBytes), c.field);
    }
}

// The real rail engine and window catalog on a simulated desktop: Notes (31),
// Viewer (41) and Editor (51, and 61 on another space), an agent app and the
// file manager running without windows; Notes in front.
class WindowLockTest : public ::testing::Test {
  public:
    WindowLockTest()
        : bed(scene()),
          anchors(std::make_shared<ReconnectAnchorCache>(
              bed.runtime.clock(), [engine = bed.engine] { return engine->captureFrontmostActiveWindow(); })),
          catalog(WindowCatalog::create(
              {.runtime = bed.runtime,
               .screenCapture = std::make_shared<SimulatedScreenCapture>(bed.runtime, bed.desktop.model),
               .windowServer = bed.desktop.windowServer,
               .workspace = bed.desktop.workspace,
               .accessibility = bed.desktop.accessibility})),
          lock(makeLock()) {
        bed.runtime.setWallMs(1'700'000'000'000);
        bed.runtime.advance(10s);  // the machine has been idle for a while
    }

    static DesktopScene scene() {
        auto scene = orvane::test::threeAppScene();
        scene.apps.push_back({.pid = 600, .bundleID = "com.example.agent", .name = "Agent"});
        scene.apps.push_back({.pid = 700, .bundleID = "com.apple.finder", .name = "Finder"});
        auto away = railWindow(61, 500, {300, 300, 640, 480}, "Away");
        away.space = 2;
        scene.windows.push_back(away);
        return scene;
    }

    std::shared_ptr<WindowLock> makeLock() {
        return std::make_shared<WindowLock>(WindowLock::Parts{.runtime = bed.runtime,
                                                              .anchors = anchors,
                                                              .rail = bed.engine,
                                                              .windowCatalog = catalog,
                                                              .workspace = bed.desktop.workspace,
                                                              .eventPoster = bed.desktop.eventPoster});
    }
    int32_t frontPid() const { return bed.desktop.model->frontmostPid(); }

    RailTestBed bed;
    std::shared_ptr<ReconnectAnchorCache> anchors;
    std::shared_ptr<WindowCatalog> catalog;
    std::shared_ptr<WindowLock> lock;
};

TEST_F(WindowLockTest, ARequestedAppOrWindowResolvesToALockAnchor) {
    struct Case {
        const char* name;
        std::optional<std::string> bundleID;
        std::optional<uint32_t> windowID;
        bool notedFrontWindow;  // Notes' window 31 is in the cache
        bool allowCachedFallback;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"a listed window", std::nullopt, 41, false, false, "wid:41"},
        {"a window on another space", std::nullopt, 61, false, false, "wid:61"},
        {"an unknown window, then the app", "com.example.viewer", 999, false, false, "wid:41"},
        {"a bundle ID with blanks and a line feed", "  com.example.viewer\n", std::nullopt, false, false, "wid:41"},
        {"an app running without windows", "com.example.agent", std::nullopt, false, false, "pid:600:main"},
        {"the file manager without a window", "com.apple.finder", std::nullopt, false, false, std::nullopt},
        {"the file manager, falling back", "com.apple.finder", std::nullopt, true, true, "wid:31"},
        {"an app that does not run", "com.example.none", std::nullopt, true, false, std::nullopt},
        {"an app that does not run, falling back", "com.example.none", std::nullopt, true, true, "wid:31"},
        {"nothing asked, falling back", std::nullopt, std::nullopt, true, true, "wid:31"},
        {"nothing asked", std::nullopt, std::nullopt, true, false, std::nullopt},
        {"a blank bundle ID", " \n", std::nullopt, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        anchors = std::make_shared<ReconnectAnchorCache>(bed.runtime.clock());
        lock = makeLock();
        if (c.notedFrontWindow) anchors->store(*bed.engine->captureFrontmostActiveWindow());
        const auto resolved =
            lock->resolveWindowLockTarget(c.bundleID ? std::optional<std::string_view>(*c.bundleID) : std::nullopt,
                                          c.windowID, c.allowCachedFallback);
        EXPECT_EQ(resolved ? std::optional<std::string>(resolved->id) : std::nullopt, c.id);
    }
}

TEST_F(WindowLockTest, AWindowOnAnotherSpaceComesFromTheWindowServersOwner) {
    const auto items = bed.engine->enumerateRealRailWindows();
    ASSERT_FALSE(std::ranges::any_of(items, [](const OVRailWindowItem& item) { return item.windowNumber == 61; }));
    const auto resolved = lock->resolveWindowLockTarget(std::nullopt, 61, false);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, (OVRailWindowItem{.id = "wid:61",
                                           .windowNumber = 61,
                                           .pid = 500,
                                           .appName = "Editor",
                                           .bundleID = "com.example.editor",
                                           .title = "Editor",
                                           .frame = {300, 300, 640, 480},
                                           .isOnScreen = true}));
    const auto app = lock->resolveWindowLockTarget("com.example.agent", std::nullopt, false);
    ASSERT_TRUE(app);
    EXPECT_EQ(*app, (OVRailWindowItem{.id = "pid:600:main",
                                      .windowNumber = 0,
                                      .pid = 600,
                                      .appName = "Agent",
                                      .bundleID = "com.example.agent",
                                      .title = "Agent",
                                      .isOnScreen = true}));
}

// A teardown notes the front window, the display change brings another app
// forward, and the lock raises the noted window 150 ms after the display went,
// unless somebody acted in between.
TEST_F(WindowLockTest, ATeardownRaisesTheNotedWindowUnlessSomebodyActed) {
    struct Case {
        const char* name;
        std::function<void(WindowLockTest&)> act;
        int32_t frontAfter;
    };
    const Case cases[] = {
        {"nobody acted", [](WindowLockTest&) {}, 300},
        {"a key press on the machine",
         [](WindowLockTest& t) { t.bed.desktop.eventPoster->post({.type = SystemEventType::keyDown}); }, 400},
        {"a click of the client",
         [](WindowLockTest& t) {
             t.bed.desktop.eventPoster->post({.type = SystemEventType::leftMouseDown, .location = {850, 650}});
             t.bed.desktop.eventPoster->post({.type = SystemEventType::leftMouseUp, .location = {850, 650}});
         },
         400},
        {"a rail focus", [](WindowLockTest& t) { t.bed.engine->enqueueFocusWindow("wid:41", nullptr, nullptr); }, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bed.desktop.workspace->activate(300, {}));
        bed.runtime.advance(1s);
        ASSERT_EQ(frontPid(), 300);
        const auto note = WorkspaceDisposal::frontWindowNote(lock, *bed.engine, bed.runtime.clock(), nullptr);
        const auto restore = note(WorkspaceDisposal::teardownParams.anchorMaxAge);
        ASSERT_TRUE(restore);
        // The display goes: the system brings Viewer forward.
        ASSERT_TRUE(bed.desktop.workspace->activate(400, {}));
        bed.runtime.advance(20ms);
        c.act(*this);
        bed.runtime.advance(20ms);
        ASSERT_EQ(frontPid(), 400);
        for (const auto delay : WorkspaceDisposal::teardownParams.driftRestoreDelays) restore(delay);
        bed.runtime.advance(149ms);
        EXPECT_EQ(frontPid(), 400);
        bed.runtime.advance(1ms);
        EXPECT_EQ(frontPid(), c.frontAfter);
        bed.runtime.advance(1s);
        EXPECT_EQ(frontPid(), c.frontAfter);
        bed.runtime.advance(10s);  // the next case's machine is idle again
    }
}

TEST_F(WindowLockTest, AnUnwantedRestoreDoesNothing) {
    const auto anchor = bed.engine->captureFrontmostActiveWindow();
    ASSERT_TRUE(anchor);
    const auto uptime = std::chrono::nanoseconds(bed.runtime.clock().monotonicNs());
    const auto sequence = bed.engine->currentFocusSequence();
    ASSERT_TRUE(bed.desktop.workspace->activate(400, {}));
    bed.runtime.advance(100ms);
    lock->restoreLockedWindowIfDrifted(*anchor, uptime, sequence, [] { return false; });
    bed.runtime.advance(1s);
    EXPECT_EQ(frontPid(), 400);
    lock->restoreLockedWindowIfDrifted(*anchor, uptime, sequence, [] { return true; });
    bed.runtime.advance(1s);
    EXPECT_EQ(frontPid(), 300);
}

}  // namespace
}  // namespace orvane::testing
