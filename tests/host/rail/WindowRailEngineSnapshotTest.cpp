#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/rail/RailTopologyFingerprint.h"
#include "host/rail/WindowRailEngine.h"
#include "support/RailTestBed.h"

namespace orvane {

// Places a cursor that only a sibling app's shared state could bring.
class OVLinearWindowRailStatePeer {
  public:
    static void setCursor(OVLinearWindowRailState& state, int64_t cursor) { state.cursorIndex_ = cursor; }
};

// Drives the engine's rail state as the focus path will: under its lock.
class WindowRailEnginePeer {
  public:
    static void focus(WindowRailEngine& engine, const std::string& id, MonotonicTime now,
                      const RailWindowsWithLiveIDs& live) {
        std::lock_guard guard(engine.railStateLock_);
        ASSERT_TRUE(
            engine.railState_.focus(id, now, {.windows = live.items, .liveCGWindowIDs = &live.liveCGWindowIDs}));
    }
    static void setCursor(WindowRailEngine& engine, int64_t cursor) {
        std::lock_guard guard(engine.railStateLock_);
        OVLinearWindowRailStatePeer::setCursor(engine.railState_, cursor);
    }
    static OVLinearWindowRailState state(WindowRailEngine& engine) {
        std::lock_guard guard(engine.railStateLock_);
        return engine.railState_;
    }
};

namespace {

using namespace std::chrono_literals;
using test::railScene;
using test::RailTestBed;
using test::railWindow;

DesktopScene fourWindows() {
    auto scene = railScene();
    scene.apps.push_back({.pid = 300, .bundleID = "com.apple.Notes", .name = "Notes"});
    scene.apps.push_back({.pid = 400, .bundleID = "com.apple.Preview", .name = "Preview"});
    scene.windows = {railWindow(31, 300, {0, 0, 800, 600}, "One"), railWindow(41, 400, {100, 100, 800, 600}, "Two"),
                     railWindow(32, 300, {200, 200, 800, 600}, "Three"),
                     railWindow(42, 400, {300, 300, 800, 600}, "Four")};
    return scene;
}

class WindowRailEngineSnapshotTest : public ::testing::Test {
  protected:
    // Locks the 4-item rail on its second item, `after` from now.
    void lockRail(std::chrono::seconds after = 0s) {
        live = bed.engine->enumerateRealRailWindowsWithCGIDs();
        ASSERT_EQ(live.items.size(), 4u);
        stepTime = bed.runtime.clock().monotonicNow() + after;
        WindowRailEnginePeer::focus(*bed.engine, live.items[1].id, stepTime, live);
        bed.windowServer->allSpacesQueries = 0;
    }
    void advanceTo(double secondsAfterStep) {
        const auto afterStep =
            std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(secondsAfterStep));
        bed.runtime.advance(stepTime + afterStep - bed.runtime.clock().monotonicNow());
    }
    int enumerations() { return bed.windowServer->allSpacesQueries.exchange(0); }

    RailTestBed bed{fourWindows()};
    RailWindowsWithLiveIDs live;
    MonotonicTime stepTime{};
};

TEST_F(WindowRailEngineSnapshotTest, TheLockedRailAnswersWithoutEnumeratingMomentsAfterAStep) {
    lockRail();
    const auto locked = WindowRailEnginePeer::state(*bed.engine).lockedRail();
    advanceTo(1);
    auto snapshot = bed.engine->currentSnapshot();
    EXPECT_EQ(enumerations(), 0);
    EXPECT_EQ(snapshot, (OVRailSnapshot{locked, 1, true}));

    advanceTo(3);
    snapshot = bed.engine->currentSnapshot();
    EXPECT_EQ(enumerations(), 1);
    EXPECT_TRUE(snapshot.locked);
    EXPECT_EQ(snapshot.items.size(), 4u);

    for (double at : {3.0, 10.0, 14.999}) {
        SCOPED_TRACE(at);
        advanceTo(at);
        EXPECT_EQ(bed.engine->currentLockedSnapshotOrLive(), (OVRailSnapshot{locked, 1, true}));
        EXPECT_EQ(enumerations(), 0);
    }
    advanceTo(15.0);
    snapshot = bed.engine->currentLockedSnapshotOrLive();
    EXPECT_EQ(enumerations(), 1);
    EXPECT_FALSE(snapshot.locked);
    EXPECT_EQ(snapshot.items.size(), 4u);
    const auto state = WindowRailEnginePeer::state(*bed.engine);
    EXPECT_EQ(state.lastUnlockedSnapshot(), snapshot.items);
    EXPECT_EQ(state.lastUnlockedSnapshotTime(), stepTime + 15s);
}

TEST_F(WindowRailEngineSnapshotTest, TheCursorIsClampedIntoTheLockedRail) {
    lockRail();
    for (auto [cursor, index] : {std::pair<int64_t, int64_t>{-1, 0}, {9, 3}, {2, 2}}) {
        SCOPED_TRACE(cursor);
        WindowRailEnginePeer::setCursor(*bed.engine, cursor);
        EXPECT_EQ(bed.engine->currentSnapshot().activeIndex, index);
        EXPECT_EQ(bed.engine->currentLockedSnapshotOrLive().activeIndex, index);
    }
    EXPECT_EQ(enumerations(), 0);
}

TEST_F(WindowRailEngineSnapshotTest, AStepInTheFutureDoesNotLock) {
    lockRail(5s);
    const auto snapshot = bed.engine->currentSnapshot();
    EXPECT_EQ(enumerations(), 1);
    EXPECT_FALSE(snapshot.locked);
}

TEST(WindowRailEngineEmptySnapshotTest, NoWindowsGiveTheEmptySnapshotAndRecordNothing) {
    RailTestBed bed(railScene());
    EXPECT_EQ(bed.engine->currentSnapshot(), OVRailSnapshot{});
    EXPECT_EQ(bed.engine->currentLockedSnapshotOrLive(), OVRailSnapshot{});
    EXPECT_EQ(bed.windowServer->allSpacesQueries, 2);
    const auto state = WindowRailEnginePeer::state(*bed.engine);
    EXPECT_TRUE(state.lastUnlockedSnapshot().empty());
    EXPECT_EQ(state.lastUnlockedSnapshotTime(), MonotonicTime{});
}

TEST(WindowRailEngineFingerprintTest, AnIdleEmptyDesktopHasTheFixedValue) {
    auto scene = railScene();
    scene.apps[0].activationPolicy = ActivationPolicy::accessory;  // no regular app
    RailTestBed bed(scene);
    EXPECT_EQ(bed.engine->lightweightTopologyFingerprint(), 0x4d25767f9dce13f5ULL);
    EXPECT_EQ(bed.windowServer->onScreenQueries, 1);
    EXPECT_EQ(bed.desktop.accessibility->stats().calls, 0u);
}

TEST_F(WindowRailEngineSnapshotTest, TheFingerprintFollowsLockOrderAndMembershipOnly) {
    auto& model = *bed.desktop.model;
    const auto fingerprint = [&] { return bed.engine->lightweightTopologyFingerprint(); };
    const uint64_t idle = fingerprint();
    EXPECT_EQ(fingerprint(), idle);

    model.moveWindow(41, {120, 130, 640, 480});
    model.setWindowTitle(41, "Renamed");
    EXPECT_EQ(fingerprint(), idle) << "a move, resize or retitle";

    model.raiseWindow(42);
    const uint64_t raised = fingerprint();
    EXPECT_NE(raised, idle) << "a raise";
    model.setWindowOnScreen(32, false);
    const uint64_t left = fingerprint();
    EXPECT_NE(left, raised) << "a window leaving the on-screen list";
    model.setWindowOnScreen(32, true);
    EXPECT_EQ(fingerprint(), raised) << "and coming back";

    lockRail();
    const uint64_t locked = fingerprint();
    EXPECT_NE(locked, raised);
    advanceTo(14.9);
    EXPECT_EQ(fingerprint(), locked);
    advanceTo(15.0);
    EXPECT_NE(fingerprint(), locked) << "the lock went stale";
    EXPECT_EQ(enumerations(), 0);
}

// FNV-1a over 64-bit words, computed by python3 from the same words.
std::optional<uint64_t> pythonFingerprint(const std::vector<uint64_t>& words) {
    std::string list;
    for (uint64_t word : words) list += fmt::format("{},", word);
    const std::string command = fmt::format(
        "python3 -c 'h=0xcbf29ce484222325\nfor v in [{}]:\n    h=((h^v)*0x100000001b3)%(1<<64)\nprint(h)' 2>/dev/null",
        list);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    if (pclose(pipe) != 0 || !read) return std::nullopt;
    return std::stoull(line);
}

TEST_F(WindowRailEngineSnapshotTest, APythonFnv1aOverTheSameWordsAgrees) {
    const auto sign = [](int64_t value) { return static_cast<uint64_t>(value); };
    // Not locked, cursor 0, Notes in front (owner of the front window), three
    // regular apps (the host's own counts), then each on-screen window and
    // its owner front to back.
    const std::vector<uint64_t> words = {0, 0, 300, 3, 31, 300, 41, 400, 32, 300, 42, 400};
    const auto expected = pythonFingerprint(words);
    if (!expected) GTEST_SKIP() << "python3 is not available here";
    EXPECT_EQ(bed.engine->lightweightTopologyFingerprint(), *expected);
    EXPECT_EQ(RailTopologyFingerprint::of(words), *expected);

    lockRail();
    WindowRailEnginePeer::setCursor(*bed.engine, -1);
    const std::vector<uint64_t> locked = {1, sign(-1), 300, 3, 31, 300, 41, 400, 32, 300, 42, 400};
    EXPECT_EQ(bed.engine->lightweightTopologyFingerprint(), pythonFingerprint(locked));
}

}  // namespace
}  // namespace orvane
