#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/Log.h"
#include "host/rail/WindowRailEngine.h"
#include "host/stream/LiveStreamController.h"
#include "platform/system/SystemLog.h"
#include "tests/host/capture/support/VirtualDisplayTestBed.h"
#include "tests/host/stream/support/StreamDesktopRig.h"

namespace orvane::testing {
namespace stream_config_display_test {
namespace {

using namespace std::chrono_literals;
using orvane::test::builtInID;
using orvane::test::externalID;
using Session = FakeStreamSessionPort::Session;

constexpr int32_t notesPid = 400;
constexpr uint32_t notesWindow = 205;
const Rect notesFrame{200, 150, 900, 600};
constexpr std::string_view mirrorRefusedLine =
    "[OrvaneHost] Retina mirror takeover could not mirror physical display; continuing on virtual display";

// The stream display scene (a 1920 × 1080 main display, a 2560 × 1440 one
// beside it, the Dock) with Notes in front, its window on the main display.
DesktopScene notesScene() {
    auto scene = orvane::test::virtualDisplayScene();
    scene.apps.push_back({.pid = notesPid, .bundleID = "com.apple.Notes", .name = "Notes"});
    scene.windows.push_back({.number = notesWindow, .ownerPid = notesPid, .bounds = notesFrame, .title = "Notes"});
    scene.frontmostPid = notesPid;
    return scene;
}

// The live controller behind a fake session port on virtual time, over the
// real display manager, window catalog, app catalog and rail engine (as the
// source of the front window) on the simulated desktop. The capture
// delivers idle frames only.
class StreamConfigDisplayTest : public ::testing::Test, public StreamDesktopRig {
  public:
    StreamConfigDisplayTest()
        : StreamDesktopRig(notesScene(), Catalogs::inMemory),
          rail(WindowRailEngine::make({.runtime = runtime,
                                       .windowServer = desktop.windowServer,
                                       .workspace = desktop.workspace,
                                       .accessibility = desktop.accessibility,
                                       .ownPid = orvane::test::hostPid})),
          displayCaller(runtime.makeBlockingQueue("test.displays")),
          start(runtime.clock().monotonicNow()) {
        connectTraced([this] { return rail->captureFrontmostActiveWindow(); });
        static_cast<FakeWindowRail*>(port->services().windowRail.get())->events = &log;
    }
    ~StreamConfigDisplayTest() override { close(); }

    bool isStreaming() {
        return session([](const Session& s) { return s.isStreaming; });
    }

    // Runs a request's job to its end in 1 ms steps, `eachStep` after each.
    uint64_t run(const StreamConfig& request, bool isStart, const std::function<void()>& eachStep = {}) {
        return StreamDesktopRig::run(request, isStart, {.after = eachStep});
    }
    // Display work as another owner does it, on a blocking queue.
    template <class F>
    auto onDisplayQueue(F&& operation) {
        using Result = decltype(operation());
        std::optional<Result> result;
        displayCaller->async([&] { result.emplace(operation()); });
        for (int step = 0; step < 10'000 && !result; ++step) runtime.advance(1ms);
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }
    // A virtual display of 2388 × 1668 that the physical displays mirror,
    // left by an earlier owner; the windows' frames were recorded first
    // and Notes was then moved, as the refit onto the mirror does.
    void leaveDisplaysMirrored() {
        catalog->capturePhysicalMirrorWindowSnapshotIfNeeded();
        onDisplayQueue([&] {
            const auto acquired = manager->acquireVirtualDisplay(virtualDisplaySpec(2388, 1668, 2, 60).configuration);
            return acquired && manager->enablePhysicalMirroring(acquired->displayID, true);
        });
        ASSERT_TRUE(manager->isPhysicalMirroringActive());
        desktop.model->moveWindow(notesWindow, {10, 10, 1100, 780});
    }

    int64_t msSinceStart(MonotonicTime at) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count();
    }
    int64_t nowMs() const { return msSinceStart(runtime.clock().monotonicNow()); }
    // The display configurations since `mark`: "<ms> <display>-><primary> …".
    std::vector<std::string> configurations(size_t mark = 0) const {
        std::vector<std::string> lines;
        const auto records = desktop.model->displayRecords();
        for (size_t i = mark; i < records.size(); ++i) {
            if (records[i].kind != DisplayRecord::Kind::configured) continue;
            std::string line = std::to_string(msSinceStart(records[i].at));
            for (const auto& [display, primary] : records[i].mirrors) line += fmt::format(" {}->{}", display, primary);
            lines.push_back(line);
        }
        return lines;
    }
    size_t recordMark() const { return desktop.model->displayRecords().size(); }

    // The rotation trace's labels with their milliseconds, the manager's
    // own lines left out.
    std::vector<std::pair<std::string, int64_t>> traceSteps() {
        std::vector<std::pair<std::string, int64_t>> steps;
        for (const auto& text : traceTexts()) {
            const auto label = text.substr(text.find(' ', 8) + 1);
            const auto plus = label.rfind(" +");
            if (label.starts_with("vd: ") || plus == std::string::npos) continue;
            steps.emplace_back(label.substr(0, plus), std::stoll(label.substr(plus + 2)));
        }
        return steps;
    }
    int64_t traceMs(std::string_view prefix) {
        for (const auto& [label, ms] : traceSteps()) {
            if (label.starts_with(prefix)) return ms;
        }
        ADD_FAILURE() << "no trace step " << prefix;
        return -1;
    }
    Rect notesBounds() const { return desktop.model->window(notesWindow)->bounds; }

    ScopedLogCapture logs;
    std::shared_ptr<WindowRailEngine> rail;
    std::shared_ptr<BlockingQueue> displayCaller;
    MonotonicTime start;
};

// ---- paths to the display step ----

TEST_F(StreamConfigDisplayTest, AnUpdateNotesTheFrontWindowOnlyWhenItMovesTheWindows) {
    struct Case {
        const char* name;
        int64_t width, height;
        bool movesWindows;
    };
    // In this order: the straight path leaves no noted window behind.
    const Case cases[] = {
        {"2360 × 1640: straight to the display", 2360, 1640, false},
        {"2330 × 1640: the front window first, and a refit", 2330, 1640, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(config(CaptureMode::virtualDisplay, 2388, 1668), true);
        runtime.advance(1s);
        const int streams = screenCapture->streamsMade();
        frontWindowReads = 0;
        log.clear();
        run(config(CaptureMode::virtualDisplay, c.width, c.height), false);
        EXPECT_EQ(frontWindowReads, c.movesWindows ? 1 : 0);
        const auto noted = anchors->recentReconnectAnchor(15s);
        ASSERT_EQ(noted.has_value(), c.movesWindows);
        if (noted) {
            EXPECT_EQ(noted->item.windowNumber, notesWindow);
        }
        // Moved windows have the window lock watch the noted one.
        runtime.advance(1s);
        const auto restores = std::ranges::count_if(
            log.events(), [](const auto& event) { return event.what == "rail.restore(wid:205)"; });
        EXPECT_EQ(restores, c.movesWindows ? 3 : 0);
        EXPECT_EQ(screenCapture->streamsMade(), streams);  // neither path stops the capture
        EXPECT_FALSE(streaming().isVirtualMirrorActiveForSession);
    }
}

TEST_F(StreamConfigDisplayTest, AVirtualDisplayStartKeepsTheWindowThatWasInFront) {
    SystemLog::ScopedCapture systemLog;
    run(config(CaptureMode::virtualDisplay, 2388, 1668), true);
    EXPECT_EQ(frontWindowReads, 1);
    const auto lines = systemLog.messages();
    EXPECT_EQ(
        std::ranges::count(lines, std::string("[WindowLock] resumeAnchor=com.apple.Notes#205 (source=livePreMirror "
                                              "reqBid=nil reqWid=nil wasPaused=0)")),
        1)
        << fmt::format("{}", fmt::join(lines, " | "));
}

TEST_F(StreamConfigDisplayTest, AStartWhileMirroredLeavesTheMirrorFirstAndPutsTheWindowsBack) {
    for (const auto mode : {CaptureMode::virtualDisplay, CaptureMode::appStage}) {
        SCOPED_TRACE(toString(mode));
        run(config(CaptureMode::virtualDisplay, 2388, 1668), true);
        ASSERT_TRUE(isStreaming());
        leaveDisplaysMirrored();
        const auto mark = recordMark();

        std::optional<int64_t> restoredAt;
        bool stoppedBeforeRestore = false;
        run(config(mode, 2388, 1668), true, [&] {
            if (restoredAt) return;
            if (notesBounds() == notesFrame) restoredAt = nowMs();
            stoppedBeforeRestore = stoppedBeforeRestore || !isStreaming();
        });
        // The mirror is let go (whoever owns the display) and 200 ms later,
        // the capture stopped, the windows are back where they were.
        const auto released = configurations(mark);
        ASSERT_FALSE(released.empty());
        EXPECT_TRUE(released.front().ends_with(fmt::format(" {}->0 {}->0", builtInID, externalID))) << released.front();
        ASSERT_TRUE(restoredAt);
        EXPECT_EQ(*restoredAt - std::stoll(released.front()), 200);
        EXPECT_TRUE(stoppedBeforeRestore);
        EXPECT_EQ(notesBounds(), notesFrame);
        EXPECT_FALSE(manager->isPhysicalMirroringActive());
        EXPECT_FALSE(streaming().isVirtualMirrorActiveForSession);
        EXPECT_TRUE(isStreaming());  // restarted at the hand-off
        EXPECT_EQ(streaming().activeConfig.mode, mode);
    }
}

TEST_F(StreamConfigDisplayTest, TwoQuickMirrorRotationsNoteOneFrontWindowAndKeepTheFirstRotationsSnapshot) {
    run(config(CaptureMode::virtualMirror, 2388, 1668), true);
    const auto display = desktop.windowServer->displayBounds(*manager->currentDisplayID()).value();
    const Rect onMirror{display.x + 100, display.y + 100, 700, 500};
    desktop.model->moveWindow(notesWindow, onMirror);
    frontWindowReads = 0;

    // The client turns again while the first rotation works: the first
    // ends after its acquisition and leaves what it noted to the second.
    const auto portrait = config(CaptureMode::virtualMirror, 1668, 2388);
    bool secondAdmitted = false, secondDone = false;
    onFrontWindowRead = [&] {
        if (!std::exchange(secondAdmitted, true)) admit(portrait, false, secondDone);
    };
    // The pending snapshot whenever the display changes; the windows move
    // once the first rotation took it.
    std::vector<std::optional<MirrorRefitSnapshot>> pending;
    onManagerTrace = [&](const std::string&) {
        if (pending.empty()) desktop.model->moveWindow(notesWindow, notesFrame);
        pending.push_back(streaming().pendingRotationMirrorSnapshot);
    };
    run(portrait, false);
    for (int step = 0; step < 20'000 && !secondDone; ++step) runtime.advance(1ms);
    onManagerTrace = nullptr;
    ASSERT_TRUE(secondDone);

    EXPECT_EQ(frontWindowReads, 1);
    const auto noted = anchors->recentReconnectAnchor(15s);
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->item.windowNumber, notesWindow);
    ASSERT_FALSE(pending.empty());
    ASSERT_TRUE(pending.front());
    EXPECT_EQ(pending.front()->windowFrames.at(notesWindow),
              (DisplayRect{onMirror.x, onMirror.y, onMirror.width, onMirror.height}));
    EXPECT_EQ(pending.back(), pending.front());  // the second rotation carries the first one's over
    EXPECT_EQ(streaming().activeConfig.height, 2388);
    EXPECT_FALSE(streaming().pendingRotationMirrorSnapshot);  // taken by the second rotation's end
}

// ---- mirroring the physical displays ----

TEST_F(StreamConfigDisplayTest, AFirstMirrorStartMirrorsTheScreensAndRepairsTheDockOnceTheyHaveSettled) {
    // A Dock that stays where it was when the screens move needs repair.
    desktop.model->setDock({.listSize = {1200, 80}, .pinnedFrame = Rect{360, 990, 1200, 80}});
    const auto mark = recordMark();
    run(config(CaptureMode::virtualMirror, 2388, 1668), true);
    const auto displayID = manager->currentDisplayID();
    ASSERT_TRUE(displayID);
    // The windows' frames from before the mirror are kept for the way back.
    const auto kept = catalog->debugState().physicalMirrorWindowSnapshot;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].windowID, notesWindow);
    EXPECT_EQ(kept[0].frame, notesFrame);
    // Mirrored at once; 140 ms later the repair takes the mirror down and,
    // 85 ms on, puts it up again.
    const auto mirrored = fmt::format(" {}->{} {}->{}", builtInID, *displayID, externalID, *displayID);
    const auto lines = configurations(mark);
    ASSERT_EQ(lines.size(), 3u) << fmt::format("{}", fmt::join(lines, " | "));
    const int64_t at = std::stoll(lines[0]);
    EXPECT_EQ(lines[0], std::to_string(at) + mirrored);
    EXPECT_EQ(lines[1], fmt::format("{} {}->0 {}->0", at + 140, builtInID, externalID));
    EXPECT_EQ(lines[2], std::to_string(at + 225) + mirrored);
    EXPECT_EQ(freshCases(), (std::vector<std::string>{"displayList", "hostStats", "windowList"}));
    const auto waits = logs->messages("ROT-VD");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_NE(waits[0].find("-> 1194x834"), std::string::npos) << waits[0];
    EXPECT_TRUE(streaming().isVirtualMirrorActiveForSession);
    EXPECT_TRUE(std::ranges::count(log.names(), "fence.deactivate") > 0);
    EXPECT_EQ(streaming().activeConfig.displayID, displayID);
}

TEST_F(StreamConfigDisplayTest, AQuickSecondMirrorUpdateNeitherForcesNorPausesNorListsTheDisplays) {
    run(config(CaptureMode::virtualMirror, 2388, 1668), true);
    const auto displayID = manager->currentDisplayID();
    (void)freshCases();
    const int streams = screenCapture->streamsMade();
    const auto mark = recordMark();

    // Only the bitrate changes: the same display in the same mode.
    auto update = config(CaptureMode::virtualMirror, 2388, 1668);
    update.targetBitrateKbps /= 2;
    run(update, false);
    EXPECT_EQ(manager->currentDisplayID(), displayID);
    EXPECT_EQ(configurations(mark), std::vector<std::string>{});       // the mirror stays as it is
    EXPECT_EQ(traceMs("mirror+settle"), traceMs("vd-mode-switched"));  // the Dock is looked at without a pause
    EXPECT_EQ(freshCases(), std::vector<std::string>{"hostStats"});
    EXPECT_EQ(screenCapture->streamsMade(), streams);
    EXPECT_TRUE(streaming().isVirtualMirrorActiveForSession);
}

TEST_F(StreamConfigDisplayTest, AMirroredRotationThatCannotSwitchInPlaceStopsTheCaptureFirst) {
    run(config(CaptureMode::virtualMirror, 2388, 1668), true);
    ASSERT_TRUE(isStreaming());
    const int streams = screenCapture->streamsMade();

    // Turned, and a little narrower: no mode of the display serves it.
    std::optional<bool> streamingWhenDisplayChanged;
    onManagerTrace = [&](const std::string& line) {
        if (!streamingWhenDisplayChanged && line.starts_with("  stage")) streamingWhenDisplayChanged = isStreaming();
    };
    run(config(CaptureMode::virtualMirror, 1640, 2360), false);
    onManagerTrace = nullptr;
    EXPECT_EQ(traceSteps().at(1).first, "canSwitchInPlace=false mirroring=true vd=1640x2360");
    EXPECT_EQ(streamingWhenDisplayChanged, false);         // the capture stopped first
    EXPECT_EQ(screenCapture->streamsMade(), streams + 1);  // and started afresh at the end
    EXPECT_TRUE(isStreaming());
    EXPECT_EQ(streaming().activeConfig.height, 2360);
}

TEST_F(StreamConfigDisplayTest, RefusedMirroringIsLoggedAndTheVirtualDisplayStreamsUnmirrored) {
    desktop.model->failDisplayStep(DisplayStep::beginConfiguration, 100);
    SystemLog::ScopedCapture systemLog;
    const auto mark = recordMark();
    run(config(CaptureMode::virtualMirror, 2388, 1668), true);
    const auto lines = systemLog.messages();
    EXPECT_EQ(std::ranges::count(lines, std::string(mirrorRefusedLine)), 1);
    EXPECT_EQ(configurations(mark), std::vector<std::string>{});  // and no Dock repair
    EXPECT_FALSE(streaming().isVirtualMirrorActiveForSession);
    EXPECT_TRUE(isStreaming());
    EXPECT_EQ(streaming().activeConfig.mode, CaptureMode::virtualMirror);
    EXPECT_EQ(controller->engines().captureEngine->activeTargetBounds()->displayID, manager->currentDisplayID());
}

TEST(CaptureRestartCheck, OnlyAnUnchangedCaptureOfAMirroredDisplayCarriesOn) {
    struct Case {
        const char* name;
        std::function<void(SessionStreamingState&, VirtualDisplayState&, std::optional<uint32_t>&, StreamConfig&)>
            change;
        bool needsRestart;
    };
    const Case cases[] = {
        {"nothing changes", [](auto&, auto&, auto&, auto&) {}, false},
        {"no display", [](auto&, auto&, auto& id, auto&) { id.reset(); }, true},
        {"no mirror master", [](auto&, auto& d, auto&, auto&) { d.mirrorMasterDisplayID = 0; }, true},
        {"nothing mirrored", [](auto&, auto& d, auto&, auto&) { d.mirroredPhysicalDisplayIDs.clear(); }, true},
        {"another width", [](auto& s, auto&, auto&, auto&) { s.activeConfig.width = 1668; }, true},
        {"another height", [](auto& s, auto&, auto&, auto&) { s.activeConfig.height = 2388; }, true},
        {"other pixels wide", [](auto& s, auto&, auto&, auto&) { s.activePixelWidth = 1194; }, true},
        {"other pixels high", [](auto& s, auto&, auto&, auto&) { s.activePixelHeight = 834; }, true},
        {"another rate", [](auto&, auto&, auto&, auto& c) { c.fps = 60; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStreamingState streaming;
        streaming.activeConfig = StreamDesktopRig::config(CaptureMode::virtualMirror, 2388, 1668);
        streaming.activePixelWidth = 2388;
        streaming.activePixelHeight = 1668;
        VirtualDisplayState displays{
            .activeDisplayID = 9, .mirrorMasterDisplayID = 9, .mirroredPhysicalDisplayIDs = {builtInID}};
        std::optional<uint32_t> displayID = 9;
        auto request = StreamDesktopRig::config(CaptureMode::virtualMirror, 2388, 1668);
        c.change(streaming, displays, displayID, request);
        for (bool isStreaming : {true, false}) {
            StreamStateView view{.streaming = streaming, .isStreaming = isStreaming};
            EXPECT_EQ(
                StreamConfigRun::captureRestartCheckLocked(view, displays, displayID, 2388, 1668, 2388, 1668, request),
                (CaptureRestartCheck{.isStreaming = isStreaming, .needsRestart = c.needsRestart}));
        }
    }
}

}  // namespace
}  // namespace stream_config_display_test
}  // namespace orvane::testing
