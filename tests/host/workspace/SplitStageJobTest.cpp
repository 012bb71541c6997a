#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/workspace/SessionWorkspace.h"
#include "host/workspace/SplitStagePolicy.h"
#include "tests/host/workspace/support/WorkspaceRig.h"

namespace orvane::testing {
namespace split_stage_job_test {
namespace {

using namespace std::chrono_literals;
using Session = FakeStreamSessionPort::Session;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

ControlMessage::SetSplitStage split(int64_t width, int64_t height, double scale, double ratio = 0.5,
                                    std::string left = "com.apple.Notes", std::string right = "com.apple.mail") {
    return {.leftBundleID = std::move(left),
            .rightBundleID = std::move(right),
            .splitRatio = ratio,
            .targetWidthPx = width,
            .targetHeightPx = height,
            .scaleFactor = scale};
}

TEST(SplitStagePolicyTest, TheDisplayIsSizedLikeAnyClientDisplayAndTheRatioStaysInItsRange) {
    struct Case {
        const char* name;
        ControlMessage::SetSplitStage request;
        int64_t fps;
        int64_t width, height;
        double scale, refresh, ratio;
    };
    const Case cases[] = {
        {"a multiple of 4 already", split(2733, 1668, 2), 60, 2732, 1668, 2, 60, 0.5},
        {"halves round up", split(2734, 1668, 2), 60, 2736, 1668, 2, 60, 0.5},
        {"to the nearest multiple of 4", split(2730, 1668, 2), 60, 2732, 1668, 2, 60, 0.5},
        {"HiDPI at least 720", split(500, 400, 2), 60, 720, 720, 2, 60, 0.5},
        {"scale 1.5 is HiDPI", split(1001, 801, 1.5), 60, 1000, 800, 2, 60, 0.5},
        {"below 1.5: even, at least 360", split(1001, 300, 1.4), 60, 1000, 360, 1, 60, 0.5},
        // One request cannot ask for a display past the largest the stream carries.
        {"20000 clamps to 7680", split(20000, 900, 1), 60, 7680, 900, 1, 60, 0.5},
        {"20000 at scale 2", split(20000, 20000, 2), 60, 7680, 4320, 2, 60, 0.5},
        {"120 Hz from 90 fps", split(1920, 1080, 1), 90, 1920, 1080, 1, 120, 0.5},
        {"60 Hz below", split(1920, 1080, 1), 89, 1920, 1080, 1, 60, 0.5},
        {"ratio 0.9", split(1920, 1080, 1, 0.9), 60, 1920, 1080, 1, 60, 0.7},
        {"ratio 0.1", split(1920, 1080, 1, 0.1), 60, 1920, 1080, 1, 60, 0.3},
        {"ratio not a number", split(1920, 1080, 1, notANumber), 60, 1920, 1080, 1, 60, 0.7},
        {"ratio 0.45 kept", split(1920, 1080, 1, 0.45), 60, 1920, 1080, 1, 60, 0.45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = SplitStagePolicy::plan(c.request, c.fps);
        EXPECT_EQ(plan.display.pixelWidth, c.width);
        EXPECT_EQ(plan.display.pixelHeight, c.height);
        EXPECT_EQ(plan.display.configuration.pixelWidth(), c.width);
        EXPECT_DOUBLE_EQ(plan.display.configuration.scaleFactor(), c.scale);
        EXPECT_DOUBLE_EQ(plan.display.configuration.refreshRate(), c.refresh);
        EXPECT_EQ(plan.display.configuration.name(), "Orvane Retina");
        EXPECT_DOUBLE_EQ(plan.splitRatio, c.ratio);
    }
}

TEST(SplitStagePolicyTest, TheStageStreamsTheLeftWindowElseTheRightElseNone) {
    struct Case {
        const char* name;
        SplitAppsResult placed;
        std::optional<uint32_t> window;
    };
    const Case cases[] = {
        {"both", {.leftWindowID = 11, .rightWindowID = 22}, 11},
        {"only the right", {.rightWindowID = 22}, 22},
        {"neither", {}, std::nullopt},
    };
    const auto request = split(2734, 1668, 2);
    const auto plan = SplitStagePolicy::plan(request, 60);
    StreamConfig active{.mode = CaptureMode::singleWindow, .fps = 60, .targetBitrateKbps = 21000, .windowID = 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = SplitStagePolicy::stageConfig(active, request, plan.display, 9, c.placed);
        EXPECT_EQ(config.mode, CaptureMode::appStage);
        EXPECT_EQ(config.displayID, 9u);
        EXPECT_EQ(config.windowID, c.window);
        EXPECT_EQ(config.appBundleID, "com.apple.Notes");
        EXPECT_EQ(config.width, 2736);
        EXPECT_EQ(config.height, 1668);
        EXPECT_DOUBLE_EQ(config.scaleFactor, 2);
        EXPECT_EQ(config.targetBitrateKbps, 21000);  // the rest as the stream had it
    }
}

struct WorkspaceJobFixture : ::testing::Test {
    void runSplit(const ControlMessage::SetSplitStage& request) {
        rig.runJob([&](JobContext& job) { rig.workspace->runSplitStageJob(job, request); });
    }
    void runResize(const ControlMessage::ResizeWindow& request) {
        rig.runJob([&](JobContext& job) { rig.workspace->runResizeWindowJob(job, request); });
    }
    std::vector<std::string> sentCases() {
        std::vector<std::string> names;
        for (const auto& one : rig.sent()) names.push_back(one.name());
        return names;
    }

    WorkspaceRig rig;
};
using SplitStageJobTest = WorkspaceJobFixture;
using ResizeWindowJobTest = WorkspaceJobFixture;

TEST_F(SplitStageJobTest, EverySplitSendsTheDisplayListAlsoForTheDisplayTheSessionHad) {
    runSplit(split(2400, 1600, 2, 0.6));
    const auto first = rig.streaming();
    ASSERT_TRUE(first.activeConfig.displayID);
    EXPECT_EQ(first.activeConfig.mode, CaptureMode::appStage);
    EXPECT_EQ(first.activeSplitLayout, SplitStageLayout("com.apple.Notes", "com.apple.mail", 0.6));
    EXPECT_TRUE(first.createdVirtualDisplayForSession);
    ASSERT_TRUE(first.activeVirtualViewportBounds);
    EXPECT_EQ(first.activeVirtualViewportBounds->width, 1200);
    EXPECT_EQ(first.activeVirtualViewportBounds->height, 800);
    // The left app's window is the stage's, and both share the stage.
    const auto left = first.activeConfig.windowID;
    ASSERT_TRUE(left == notesWindow || left == notesOtherWindow);
    EXPECT_TRUE(rig.onStage(*left));
    EXPECT_TRUE(rig.onStage(mailWindow));
    const auto captured = rig.captured();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->displayID, first.activeConfig.displayID);

    runSplit(split(2400, 1600, 2, 0.1, "com.apple.mail", "com.apple.Notes"));
    const auto second = rig.streaming();
    EXPECT_EQ(second.activeConfig.displayID, first.activeConfig.displayID);
    EXPECT_NE(second.ownedVirtualDisplayGeneration, first.ownedVirtualDisplayGeneration);
    EXPECT_EQ(second.activeConfig.windowID, mailWindow);
    EXPECT_EQ(second.activeSplitLayout, SplitStageLayout("com.apple.mail", "com.apple.Notes", 0.3));
    const auto lists = rig.sentOf<ControlMessage::DisplayList>();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], lists[1]);
    // Each split: the display list first, the window list once the capture runs.
    std::vector<std::string> expected;
    for (const auto& name : sentCases()) {
        if (name == "displayList" || name == "windowList") expected.push_back(name);
    }
    EXPECT_EQ(expected, (std::vector<std::string>{"displayList", "windowList", "displayList", "windowList"}));
}

TEST_F(SplitStageJobTest, WhenOnlyTheRightAppGivesAWindowTheStageStreamsIt) {
    runSplit(split(2400, 1600, 2, 0.5, "com.example.Missing", "com.apple.mail"));
    const auto streaming = rig.streaming();
    EXPECT_EQ(streaming.activeConfig.mode, CaptureMode::appStage);
    EXPECT_EQ(streaming.activeConfig.windowID, mailWindow);
    EXPECT_EQ(streaming.activeConfig.appBundleID, "com.example.Missing");
    EXPECT_TRUE(rig.onStage(mailWindow));
}

TEST_F(SplitStageJobTest, ADisplayThatCannotBeMadeIsReportedAndTheStreamKeepsItsConfiguration) {
    rig.run(StreamTargetRig::config(CaptureMode::physicalDisplay, 1920, 1080), true);
    const auto before = rig.streaming();
    (void)rig.freshCases();
    rig.desktop.model->failDisplayStep(DisplayStep::applySettings);
    runSplit(split(2400, 1600, 2));

    EXPECT_EQ(rig.freshCases(), std::vector<std::string>{"streamStatusError"});
    EXPECT_EQ(rig.statusErrors().back(),
              "双应用分屏虚拟屏启动失败：串流异常：" + message(VirtualDisplayError::applySettingsFailed()));
    const auto after = rig.streaming();
    EXPECT_EQ(after.activeConfig, before.activeConfig);
    EXPECT_FALSE(after.activeSplitLayout);
    EXPECT_FALSE(after.createdVirtualDisplayForSession);
}

TEST_F(ResizeWindowJobTest, ResizingTheWindowCapturedAloneMovesTheCaptureToItsNewFrame) {
    auto request = StreamTargetRig::config(CaptureMode::singleWindow, 1280, 800);
    request.windowID = mailWindow;
    rig.run(request, true);
    ASSERT_EQ(rig.captured()->windowID, mailWindow);
    rig.log.clear();

    runResize({.windowID = mailWindow, .width = 1000, .height = 640, .focus = true});
    const auto frame = rig.frame(mailWindow);
    EXPECT_EQ(frame.width, 1000);
    EXPECT_EQ(frame.height, 640);
    const auto captured = rig.captured();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->globalFrame, frame);
    EXPECT_EQ(captured->pixelWidth, 1000);
    EXPECT_GE(rig.logged("injector.captureTarget(singleWindow, 1000x640)"), 1u);
    const auto encoder = rig.controller->engines().videoEncoder->debugState();
    EXPECT_EQ(encoder.configuredWidth, 1000);
    EXPECT_EQ(encoder.configuredHeight, 640);
    EXPECT_TRUE(rig.statusErrors().empty());
}

TEST(ResizeOtherWindowTest, ResizingAnyOtherWindowOnlyResizesIt) {
    struct Case {
        const char* name;
        StreamConfig stream;
        uint32_t resized;
    };
    auto notesAlone = StreamTargetRig::config(CaptureMode::singleWindow, 1280, 800);
    notesAlone.windowID = notesWindow;
    auto mailOnStage = StreamTargetRig::config(CaptureMode::appStage, 2400, 1600);
    mailOnStage.appBundleID = "com.apple.mail";
    const Case cases[] = {
        {"another window than the one captured alone", notesAlone, mailWindow},
        {"a window on the streamed stage", mailOnStage, mailWindow},
        {"while a virtual display streams", StreamTargetRig::config(CaptureMode::virtualDisplay, 2400, 1600),
         notesWindow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceRig rig;
        rig.run(c.stream, true);
        const auto captured = rig.captured();
        ASSERT_TRUE(captured);
        const int streams = rig.screenCapture->streamsMade();
        const auto encoder = rig.controller->engines().videoEncoder->debugState();
        (void)rig.freshCases();
        rig.log.clear();

        rig.runJob([&](JobContext& job) {
            rig.workspace->runResizeWindowJob(job, {.windowID = c.resized, .width = 700, .height = 450});
        });
        EXPECT_EQ(rig.frame(c.resized).width, 700);
        EXPECT_EQ(rig.frame(c.resized).height, 450);
        EXPECT_EQ(rig.captured(), captured);
        EXPECT_EQ(rig.screenCapture->streamsMade(), streams);
        EXPECT_EQ(rig.logged("injector.captureTarget"), 0u);
        EXPECT_EQ(rig.controller->engines().videoEncoder->debugState().sessionGeneration, encoder.sessionGeneration);
        EXPECT_TRUE(rig.freshCases().empty());
    }
}

TEST_F(SplitStageJobTest, ASessionNoLongerLiveGetsNeitherDisplayNorWindowChanges) {
    rig.session([](Session& s) { s.isDisplaced = true; });
    runSplit(split(2400, 1600, 2));
    runResize({.windowID = mailWindow, .width = 700, .height = 450});
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_FALSE(rig.streaming().activeConfig.displayID);
    EXPECT_FALSE(rig.streaming().activeSplitLayout);
    EXPECT_EQ(rig.manager->currentDisplayID(), std::nullopt);
    EXPECT_EQ(rig.frame(mailWindow), mailFrame);
}

TEST_F(ResizeWindowJobTest, AWindowThatIsNotListedChangesNothing) {
    auto request = StreamTargetRig::config(CaptureMode::singleWindow, 1280, 800);
    request.windowID = mailWindow;
    rig.run(request, true);
    const auto captured = rig.captured();
    (void)rig.freshCases();
    runResize({.windowID = 999, .width = 700, .height = 450});
    EXPECT_EQ(rig.captured(), captured);
    EXPECT_TRUE(rig.freshCases().empty());
}

}  // namespace
}  // namespace split_stage_job_test
}  // namespace orvane::testing
