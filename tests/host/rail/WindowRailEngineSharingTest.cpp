#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/rail/WindowRailEngine.h"
#include "platform/system/SimulatedNotificationBus.h"
#include "platform/system/SystemLog.h"
#include "support/RailTestBed.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::railScene;
using test::RailTestBed;
using test::railWindow;

// Two engines as the simulated processes 4100 and 4200 on one desktop,
// sharing one folder and the in-process notification centre.
class WindowRailEngineSharingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a = bed.makeEngine(4100, bus->centerForProcess(4100), folder.path());
        b = bed.makeEngine(4200, bus->centerForProcess(4200), folder.path());
    }
    std::filesystem::path stateFile() const { return folder / "window_rail_state.json"; }
    void listen() {
        a->addChangeListener([this] { ++changesA; });
        b->addChangeListener([this] { ++changesB; });
    }
    static std::string cursorID(WindowRailEngine& engine) {
        const auto snapshot = engine.currentLockedSnapshotOrLive();
        if (!snapshot.locked) return "unlocked";
        return snapshot.items[static_cast<size_t>(snapshot.activeIndex)].id;
    }

    RailTestBed bed{test::threeAppScene()};
    std::shared_ptr<SimulatedNotificationBus> bus = SimulatedNotificationBus::make(bed.runtime);
    testing::TemporaryFolder folder;
    std::shared_ptr<WindowRailEngine> a;
    std::shared_ptr<WindowRailEngine> b;
    std::atomic<int> changesA{0};
    std::atomic<int> changesB{0};
};

TEST_F(WindowRailEngineSharingTest, TheSiblingFollowsAFocusAndAStep) {
    listen();
    a->enqueueFocusWindow("wid:41", nullptr, nullptr);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(changesB.load(), 1);
    EXPECT_EQ(changesA.load(), 0);
    const auto railA = a->currentLockedSnapshotOrLive();
    const auto railB = b->currentLockedSnapshotOrLive();
    ASSERT_TRUE(railB.locked);
    EXPECT_EQ(railB, railA);
    EXPECT_EQ(cursorID(*b), "wid:41");

    // A sibling's lock is taken only from a newer state.
    bed.runtime.advance(1s);
    b->stepWindowAsync(1, nullptr);
    bed.runtime.runUntilIdle();
    EXPECT_NE(cursorID(*b), "wid:41");
    EXPECT_EQ(cursorID(*a), cursorID(*b));
    EXPECT_EQ(a->currentLockedSnapshotOrLive(), b->currentLockedSnapshotOrLive());

    // The file is ours alone and python-free JSON of the rail.
    struct stat info {};
    ASSERT_EQ(::stat(stateFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WindowRailEngineSharingTest, WithoutAListenerNothingIsRead) {
    a->enqueueFocusWindow("wid:41", nullptr, nullptr);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(cursorID(*b), "unlocked");
    // The first listener reads what was missed.
    b->addChangeListener([this] { ++changesB; });
    bed.runtime.runUntilIdle();
    EXPECT_EQ(changesB.load(), 1);
    EXPECT_EQ(cursorID(*b), "wid:41");
}

TEST_F(WindowRailEngineSharingTest, ABurstOfNotificationsCostsOneReadAndOneEnumeration) {
    listen();
    a->enqueueFocusWindow("wid:41", nullptr, nullptr);
    bed.runtime.runUntilIdle();
    ASSERT_EQ(changesB.load(), 1);
    // A newer state, then fifty announcements of it.
    a->enqueueFocusWindow("wid:51", nullptr, nullptr);
    bed.runtime.runUntilIdle();
    changesB = 0;
    bed.windowServer->allSpacesQueries = 0;
    const auto sibling = bus->centerForProcess(4300);
    for (int i = 0; i < 50; ++i) sibling->post("com.quenlyworks.ecosystem.windowRailDidUpdate");
    bed.runtime.runUntilIdle();
    // Only the newest announcement reads the file; each read enumerates once.
    EXPECT_EQ(bed.windowServer->allSpacesQueries.load(), 1);
    EXPECT_LE(changesB.load(), 1);
}

TEST_F(WindowRailEngineSharingTest, AListenerThatReadsTheRailDoesNotDeadlock) {
    int reads = 0;
    b->addChangeListener([&] {
        ++reads;
        EXPECT_TRUE(b->currentLockedSnapshotOrLive().locked);
    });
    a->enqueueFocusWindow("wid:31", nullptr, nullptr);
    bed.runtime.runUntilIdle();
    EXPECT_EQ(reads, 1);
}

TEST_F(WindowRailEngineSharingTest, WhatIsNotARegularFileOfOursIsNoPayload) {
    listen();
    a->enqueueFocusWindow("wid:41", nullptr, nullptr);
    bed.runtime.runUntilIdle();
    const std::string good = [&] {
        std::ifstream in(stateFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_FALSE(good.empty());
    const auto elsewhere = folder / "elsewhere.json";
    const struct {
        std::string_view name;
        std::function<void()> make;
        std::string_view line;
    } cases[] = {
        {"a link",
         [&] {
             std::ofstream(elsewhere) << good;
             std::filesystem::remove(stateFile());
             std::filesystem::create_symlink(elsewhere, stateFile());
         },
         "[WindowRail] shared rail state ignored: cannot open: Too many levels of symbolic links"},
        {"a pipe",
         [&] {
             std::filesystem::remove(stateFile());
             ASSERT_EQ(::mkfifo(stateFile().c_str(), 0600), 0);
         },
         "[WindowRail] shared rail state ignored: not a regular file"},
        {"over 1 MiB",
         [&] {
             std::filesystem::remove(stateFile());
             std::ofstream(stateFile()) << good << std::string(1024 * 1024, ' ');
         },
         "[WindowRail] shared rail state ignored: larger than 1048576 bytes"},
        {"a folder others may write",
         [&] {
             std::filesystem::remove(stateFile());
             std::ofstream(stateFile()) << good;
             ::chmod(folder.path().c_str(), 0777);
         },
         "[WindowRail] shared rail state ignored: the folder is not ours alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(folder.path().c_str(), 0700);
        c.make();
        SystemLog::ScopedCapture capture;
        EXPECT_FALSE(b->readSharedPayload());
        EXPECT_EQ(capture.messages(), std::vector<std::string>{std::string(c.line)});
    }
    ::chmod(folder.path().c_str(), 0700);
    std::filesystem::remove(stateFile());
    std::ofstream(stateFile()) << good;
    EXPECT_TRUE(b->readSharedPayload());
}

// B steps, and the app it brought forward reports an activation `after`
// seconds later: the sibling's and its own lock still own it before 15 s.
TEST_F(WindowRailEngineSharingTest, AnActivationOfTheFocusedAppIsTheUsersOnlyOnceTheLockRanOut) {
    for (const double after : {14.9, 15.0}) {
        SCOPED_TRACE(after);
        RailTestBed fresh{test::threeAppScene()};
        auto freshBus = SimulatedNotificationBus::make(fresh.runtime);
        testing::TemporaryFolder shared;
        auto first = fresh.makeEngine(4100, freshBus->centerForProcess(4100), shared.path());
        auto second = fresh.makeEngine(4200, freshBus->centerForProcess(4200), shared.path());
        first->addChangeListener([] {});
        second->addChangeListener([] {});
        first->enqueueFocusWindow("wid:41", nullptr, nullptr);
        fresh.runtime.runUntilIdle();
        fresh.runtime.advance(1s);
        second->stepWindowAsync(1, nullptr);
        fresh.runtime.runUntilIdle();
        const std::string focused = cursorID(*second);
        ASSERT_EQ(cursorID(*first), focused);
        const int32_t pid = focused == "wid:31" ? 300 : focused == "wid:41" ? 400 : 500;
        fresh.runtime.advance(std::chrono::milliseconds(std::llround(after * 1000)));
        fresh.runtime.runUntilIdle();
        first->noteExternalAppActivation(pid);
        second->noteExternalAppActivation(pid);
        fresh.runtime.runUntilIdle();
        const bool recorded = after >= 15.0;
        for (auto* engine : {first.get(), second.get()}) {
            const auto payload = engine->readSharedPayload();
            ASSERT_TRUE(payload);
            const auto snapshot = engine->currentLockedSnapshotOrLive();
            EXPECT_EQ(snapshot.locked, !recorded);
            ASSERT_FALSE(snapshot.items.empty());
            EXPECT_EQ(snapshot.items[static_cast<size_t>(snapshot.activeIndex)].id, focused);
        }
        // Whether the activation became the newest history entry.
        const auto history = first->readSharedPayload()->mruIDs;
        EXPECT_EQ(!history.empty() && history.front() == focused, recorded);
    }
}

// After a restore brought the editor (P) back, the activations of the next
// moments are the rail's own: any app's for 2.2 s, P's for 2.5 s. The
// companion app and the host never count.
TEST(WindowRailEngineSuppressionTest, ActivationsAfterARestore) {
    constexpr int32_t editor = 530, viewer = 640, companion = 650;
    const struct {
        std::string_view name;
        int32_t pid;
        double after;
        bool recorded;
    } cases[] = {
        {"another app at 2.1 s", viewer, 2.1, false},      {"another app at 2.3 s", viewer, 2.3, true},
        {"the restored app at 2.4 s", editor, 2.4, false}, {"the restored app at 2.6 s", editor, 2.6, true},
        {"the companion", companion, 10, false},           {"the host", test::railHostPid, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = railScene();
        scene.apps.push_back(
            {.pid = editor, .bundleID = "com.example.editor", .name = "Editor", .bundlePath = "/apps/editor"});
        scene.apps.push_back({.pid = viewer, .bundleID = "com.example.viewer", .name = "Viewer"});
        scene.apps.push_back({.pid = companion, .bundleID = "com.quenlyworks.korvell.mac", .name = "Korvell"});
        scene.windows = {railWindow(900, viewer, {50, 50, 900, 700}, "Photo"),
                         railWindow(812, editor, {0, 0, 800, 600}, "Draft"),
                         railWindow(950, companion, {10, 10, 800, 600}, "Companion"),
                         railWindow(960, test::railHostPid, {20, 20, 800, 600}, "Host")};
        scene.frontmostPid = viewer;
        RailTestBed bed(scene);
        auto bus = SimulatedNotificationBus::make(bed.runtime);
        testing::TemporaryFolder folder;
        auto engine = bed.makeEngine(4100, bus->centerForProcess(4100), folder.path());
        engine->addChangeListener([] {});
        bed.runtime.runUntilIdle();
        engine->restoreFrontmostWindowIfDrifted({.id = "wid:812",
                                                 .windowNumber = 812,
                                                 .pid = editor,
                                                 .appName = "Editor",
                                                 .bundleID = "com.example.editor",
                                                 .frame = {0, 0, 800, 600},
                                                 .isOnScreen = true});
        bed.runtime.runUntilIdle();
        bed.runtime.advance(std::chrono::milliseconds(std::llround(c.after * 1000)));
        bed.runtime.runUntilIdle();
        bed.desktop.model->activateApp(c.pid, false);
        engine->noteExternalAppActivation(c.pid);
        bed.runtime.runUntilIdle();
        const auto payload = engine->readSharedPayload();
        const std::string window = c.pid == editor ? "wid:812" : "wid:900";
        EXPECT_EQ(payload && !payload->mruIDs.empty() && payload->mruIDs.front() == window, c.recorded);
        EXPECT_TRUE(c.recorded || !payload);
    }
}

}  // namespace
}  // namespace orvane
