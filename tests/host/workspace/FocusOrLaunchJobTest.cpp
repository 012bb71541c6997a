#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/workspace/SessionWorkspace.h"
#include "host/workspace/StagingPolicy.h"
#include "tests/host/workspace/support/WorkspaceRig.h"

namespace orvane::testing {
namespace focus_or_launch_job_test {
namespace {

using namespace std::chrono_literals;
using Session = FakeStreamSessionPort::Session;
using Open = ControlMessage::FocusOrLaunchApp;

constexpr std::string_view singleWindowNoWindowText = "未找到该应用的可用窗口，请确认应用已在 Mac 上打开至少一个窗口。";
constexpr std::string_view virtualStageNoWindowText =
    "未能打开或定位该应用的可见窗口，请确认该应用已在 Mac 上新建至少一个窗口。";
constexpr std::string_view noDisplayNoWindowText =
    "虚拟屏创建失败且未找到目标应用窗口，请检查 Mac 屏幕录制与辅助功能权限。";
constexpr auto missingApp = "com.example.Missing";

// ---- the pure rules ----

TEST(StagingPolicyTest, StageSidesAreEvenWithinACapturesRangeAndTheScaleIsOneOrTwo) {
    struct Case {
        int64_t width, height;
        double scale;
        StageSize expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {1179, 2556, 3, {1178, 2556, 2}},   {200, 100, 1.49, {360, 360, 1}}, {2388, 1668, 1.5, {2388, 1668, 2}},
        {99999, 99999, 2, {7680, 4320, 2}}, {-7, 0, nan, {360, 360, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.scale);
        EXPECT_EQ(StagingPolicy::stageSize(c.width, c.height, c.scale), c.expected);
    }
}

TEST(StagingPolicyTest, ThePathFollowsTheActiveModeAndWhetherAStageIsAskedFor) {
    using enum CaptureMode;
    constexpr auto front = StagingPath::frontOfMac, alone = StagingPath::singleWindow,
                   stage = StagingPath::virtualStage;
    struct Case {
        CaptureMode mode;
        bool useVirtualStage;
        StagingPathChoice expected;
    };
    const Case cases[] = {
        {virtualMirror, false, {front, true}},   {virtualMirror, true, {front, true}},
        {virtualDisplay, false, {front, false}}, {physicalDisplay, false, {front, true}},
        {isolatedSeat, false, {alone, false}},   {appStage, false, {alone, false}},
        {singleWindow, false, {alone, false}},   {trackpadOnly, false, {alone, false}},
        {virtualDisplay, true, {stage, false}},  {physicalDisplay, true, {stage, false}},
        {isolatedSeat, true, {stage, false}},    {appStage, true, {stage, false}},
        {singleWindow, true, {stage, false}},    {trackpadOnly, true, {stage, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << toString(c.mode) << " stage=" << c.useVirtualStage);
        EXPECT_EQ(StagingPolicy::choosePath(c.mode, c.useVirtualStage), c.expected);
    }
}

TEST(StagingPolicyTest, AWideStageKeepsAVirtualDisplayAndItsWindowsANarrowOneShowsOneApp) {
    struct Case {
        CaptureMode active;
        double widthPoints;
        CaptureMode placed;
        bool restoresOthers;
    };
    const Case cases[] = {
        {CaptureMode::virtualDisplay, 900, CaptureMode::virtualDisplay, false},
        {CaptureMode::virtualDisplay, 899.5, CaptureMode::appStage, true},
        {CaptureMode::appStage, 1194, CaptureMode::appStage, false},
        {CaptureMode::physicalDisplay, 1400, CaptureMode::appStage, false},
        {CaptureMode::singleWindow, 390, CaptureMode::appStage, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << toString(c.active) << " " << c.widthPoints);
        EXPECT_EQ(StagingPolicy::placedWindowMode(c.active, c.widthPoints), c.placed);
        EXPECT_EQ(StagingPolicy::restoresOtherStagedWindows(c.widthPoints), c.restoresOthers);
    }
}

TEST(StagingPolicyTest, OnlyTheSameAppOnTheSameDisplayWhileStreamingIsARefit) {
    struct Case {
        const char* name;
        std::function<void(StreamConfig&, std::string&, uint32_t&, uint32_t&, bool&)> change;
        bool refit;
    };
    const Case cases[] = {
        {"the same stage", [](auto&, auto&, auto&, auto&, auto&) {}, true},
        {"a virtual display", [](StreamConfig& a, auto&, auto&, auto&, auto&) { a.mode = CaptureMode::virtualDisplay; },
         false},
        {"another app", [](auto&, std::string& app, auto&, auto&, auto&) { app = "com.apple.mail"; }, false},
        {"the app's name in other case", [](auto&, std::string& app, auto&, auto&, auto&) { app = "com.apple.notes"; },
         false},
        {"no app streamed", [](StreamConfig& a, auto&, auto&, auto&, auto&) { a.appBundleID.reset(); }, false},
        {"a new display", [](auto&, auto&, auto&, uint32_t& display, auto&) { display = 8; }, false},
        {"no display before",
         [](auto&, auto&, uint32_t& previous, uint32_t& display, auto&) { previous = display = 0; }, false},
        {"not streaming", [](auto&, auto&, auto&, auto&, bool& streaming) { streaming = false; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamConfig active{.mode = CaptureMode::appStage, .appBundleID = "com.apple.Notes"};
        std::string app = "com.apple.Notes";
        uint32_t previous = 7, display = 7;
        bool streaming = true;
        c.change(active, app, previous, display, streaming);
        EXPECT_EQ(StagingPolicy::isSameAppRefit({.active = active,
                                                 .bundleID = app,
                                                 .previousDisplayID = previous,
                                                 .displayID = display,
                                                 .isStreaming = streaming}),
                  c.refit);
    }
}

// ---- the job on the simulated desktop ----

// The app catalog as the job reaches it, each placement request kept; an
// optional hook runs as a placement begins.
class RecordingAppCatalog final : public AppCatalogInterface {
  public:
    explicit RecordingAppCatalog(std::shared_ptr<AppCatalogInterface> inner) : inner_(std::move(inner)) {}

    std::vector<FocusOrLaunchRequest> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    std::function<void()> onFocusOrLaunch;

    bool preferNewWindowOnVirtualStage() const override { return inner_->preferNewWindowOnVirtualStage(); }
    void setPreferNewWindowOnVirtualStage(bool prefer) override { inner_->setPreferNewWindowOnVirtualStage(prefer); }
    void notePhysicalHostActivity() override { inner_->notePhysicalHostActivity(); }
    void fetchApps(std::vector<WindowInfo> windows, std::function<void(std::vector<MacAppInfo>)> done) override {
        inner_->fetchApps(std::move(windows), std::move(done));
    }
    void focusOrLaunchApp(FocusOrLaunchRequest request, std::function<void(FocusAppResult)> done) override {
        {
            std::lock_guard guard(mutex_);
            requests_.push_back(request);
        }
        if (onFocusOrLaunch) onFocusOrLaunch();
        inner_->focusOrLaunchApp(std::move(request), std::move(done));
    }
    void refitWindowsOnVirtualDisplay(const DisplayRect& target, std::optional<DisplayRect> previous,
                                      std::function<void()> done) override {
        inner_->refitWindowsOnVirtualDisplay(target, previous, std::move(done));
    }
    void moveExistingWindowToVirtualDisplay(MoveWindowRequest request, std::function<void(bool)> done) override {
        inner_->moveExistingWindowToVirtualDisplay(std::move(request), std::move(done));
    }
    void captureVirtualWorkspaceSnapshot(const DisplayRect& bounds) override {
        inner_->captureVirtualWorkspaceSnapshot(bounds);
    }
    void restoreMovedWindows(const RestoreMovedWindowsOptions& options) override {
        inner_->restoreMovedWindows(options);
    }
    void capturePhysicalMirrorWindowSnapshotIfNeeded() override {
        inner_->capturePhysicalMirrorWindowSnapshotIfNeeded();
    }
    void restorePhysicalMirrorWindowSnapshot() override { inner_->restorePhysicalMirrorWindowSnapshot(); }
    void rescueOffscreenWindows(std::optional<uint32_t> excluding) override {
        inner_->rescueOffscreenWindows(excluding);
    }
    void clearSuspendedVirtualWorkspace() override { inner_->clearSuspendedVirtualWorkspace(); }

  private:
    const std::shared_ptr<AppCatalogInterface> inner_;
    mutable std::mutex mutex_;
    std::vector<FocusOrLaunchRequest> requests_;
};

// The live stream controller, its capture applies and keyframes noted in
// the rig's log ("stream.apply(<mode>)=<ok>", "stream.keyframe").
class RecordingStreamPort final : public WorkspaceStreamPort {
  public:
    RecordingStreamPort(std::shared_ptr<WorkspaceStreamPort> inner, EventLog& log)
        : inner_(std::move(inner)), log_(log) {}

    bool applyCapturePipelineUnchecked(JobContext& job, const StreamConfig& config) override {
        const bool ok = inner_->applyCapturePipelineUnchecked(job, config);
        log_.add(fmt::format("stream.apply({})={}", toString(config.mode), ok));
        return ok;
    }
    void leaveVirtualWorkspace(JobContext& job) override {
        log_.add("stream.leaveVirtualWorkspace");
        inner_->leaveVirtualWorkspace(job);
    }
    void forceKeyframeOnNextFrame() override {
        log_.add("stream.keyframe");
        inner_->forceKeyframeOnNextFrame();
    }
    void reencodeLastFrameAsKeyframe() override { inner_->reencodeLastFrameAsKeyframe(); }
    std::optional<std::string> followResizedCapturedWindow(JobContext& job, const StreamConfig& config,
                                                           const DisplayRect& frame, uint32_t windowID) override {
        return inner_->followResizedCapturedWindow(job, config, frame, windowID);
    }
    std::string displayErrorUserMessage(const VirtualDisplayError& error) override {
        return inner_->displayErrorUserMessage(error);
    }
    std::shared_ptr<VirtualDisplayWindowMagnet> windowMagnet() override { return inner_->windowMagnet(); }

  protected:
    void withWorkspaceState(const std::function<void(WorkspaceStateView&)>& function) override {
        inner_->withState([&](WorkspaceStateView& view) { function(view); });
    }

  private:
    const std::shared_ptr<WorkspaceStreamPort> inner_;
    EventLog& log_;
};

// A workspace over the rig's session whose catalog and stream port record
// what the job asks of them.
struct StagingRig : WorkspaceRig {
    StagingRig()
        : catalogSeen(std::make_shared<RecordingAppCatalog>(watchedCatalog)),
          streamSeen(std::make_shared<RecordingStreamPort>(controller, log)),
          staging(SessionWorkspace::create(workspacePort, streamSeen,
                                           {.virtualDisplayManager = manager,
                                            .windowCatalog = windowCatalog,
                                            .appCatalog = catalogSeen,
                                            .physicalMouseFence = port->services().physicalMouseFence,
                                            .windowRail = rail,
                                            .workspace = desktop.workspace,
                                            .windowServer = desktop.windowServer,
                                            .displayBounds = windowServerDisplayBounds(desktop.windowServer)})) {}

    void streamAs(CaptureMode mode) {
        session([mode](Session& s) { s.streaming.activeConfig.mode = mode; });
    }
    void open(const Open& request) {
        runJob([&](JobContext& job) { staging->runFocusOrLaunchAppJob(job, request); });
    }
    // The client's messages since the last call, by case name; the stream's
    // periodic statistics and the focus probes' states left out (the
    // outcome table times those).
    std::vector<std::string> messages() {
        auto names = freshCases();
        std::erase(names, "hostStats");
        std::erase(names, "focusStateChanged");
        return names;
    }
    StreamConfig active() { return streaming().activeConfig; }
    bool loggedBefore(std::string_view first, std::string_view second) const {
        const auto names = log.names();
        const auto a = std::find(names.begin(), names.end(), first);
        const auto b = std::find(names.begin(), names.end(), second);
        return a != names.end() && b != names.end() && a < b;
    }

    std::shared_ptr<RecordingAppCatalog> catalogSeen;
    std::shared_ptr<RecordingStreamPort> streamSeen;
    std::shared_ptr<SessionWorkspace> staging;
};

Open openOnStage(std::string bundleID, int64_t width = 2388, int64_t height = 1668,
                 std::optional<uint32_t> windowID = std::nullopt) {
    return {.bundleID = std::move(bundleID),
            .windowID = windowID,
            .targetWidthPx = width,
            .targetHeightPx = height,
            .scaleFactor = 2,
            .useVirtualStage = true};
}

Open openInPlace(std::string bundleID, std::optional<uint32_t> windowID = std::nullopt) {
    auto request = openOnStage(std::move(bundleID), 1280, 800, windowID);
    request.useVirtualStage = false;
    return request;
}

TEST(FocusOrLaunchJobTest, EachOutcomeTellsTheClientWhatChangedInOrder) {
    struct Case {
        const char* name;
        CaptureMode mode;
        Open request;
        std::function<void(StagingRig&)> before;
        std::vector<std::string> messages;
        std::optional<std::string_view> error;
        std::optional<CaptureMode> streams;  // the capture's mode afterwards
        // When the first focus state leaves after the job: a session's first
        // probe always sends, so its fast probe shows (forced 50, else 55 ms).
        std::optional<int> firstProbeMs{};
    };
    const auto noDisplays = [](StagingRig& rig) { rig.desktop.model->failDisplayStep(DisplayStep::makeDisplay, -1); };
    const auto refusedCapture = [](StagingRig& rig) {
        rig.screenCapture->hooks().failNextStart(
            CaptureStreamError{.code = CaptureStreamError::userDeclined, .description = "declined"});
    };
    const Case cases[] = {
        {"front of the Mac",
         CaptureMode::physicalDisplay,
         openInPlace("com.apple.Notes"),
         {},
         {"windowList", "appCatalog"},
         {},
         {},
         50},
        {"single window",
         CaptureMode::singleWindow,
         openInPlace("com.apple.Notes"),
         {},
         {"windowList"},
         {},
         CaptureMode::singleWindow,
         55},
        {"no virtual display",
         CaptureMode::virtualDisplay,
         openOnStage("com.apple.Notes"),
         noDisplays,
         {"windowList"},
         {},
         CaptureMode::singleWindow,
         55},
        {"virtual stage",
         CaptureMode::virtualDisplay,
         openOnStage("com.apple.Notes"),
         {},
         {"displayList", "windowList"},
         {},
         CaptureMode::virtualDisplay,
         55},
        {"no window, single window",
         CaptureMode::singleWindow,
         openInPlace(missingApp),
         {},
         {"streamStatusError"},
         singleWindowNoWindowText,
         {}},
        {"no window, virtual stage",
         CaptureMode::virtualDisplay,
         openOnStage(missingApp),
         {},
         {"displayList", "streamStatusError"},
         virtualStageNoWindowText,
         {}},
        {"no window, no virtual display",
         CaptureMode::virtualDisplay,
         openOnStage(missingApp),
         noDisplays,
         {"streamStatusError"},
         noDisplayNoWindowText,
         {}},
        // The refused start is reported by the capture pipeline itself.
        {"capture not applied",
         CaptureMode::virtualDisplay,
         openOnStage("com.apple.Notes"),
         refusedCapture,
         {"displayList", "streamStatusError"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagingRig rig;
        rig.streamAs(c.mode);
        if (c.before) c.before(rig);
        rig.open(c.request);
        const auto ended = rig.now();
        rig.runtime.advance(std::chrono::milliseconds(400));
        std::optional<std::chrono::milliseconds> firstProbe;
        for (const auto& sent : rig.sent()) {
            if (!firstProbe && sent.at >= ended && sent.name() == "focusStateChanged") firstProbe = sent.at - ended;
        }
        if (c.firstProbeMs) {
            ASSERT_TRUE(firstProbe);
            EXPECT_NEAR(static_cast<double>(firstProbe->count()), *c.firstProbeMs, 2);
        } else {
            EXPECT_FALSE(firstProbe) << firstProbe->count();
        }
        EXPECT_EQ(rig.messages(), c.messages);
        if (c.error) {
            EXPECT_EQ(rig.statusErrors(), std::vector<std::string>{std::string(*c.error)});
        }
        const auto active = rig.active();
        if (c.streams) {
            EXPECT_TRUE(rig.streaming().activeConfig.appBundleID == c.request.bundleID);
            EXPECT_EQ(active.mode, *c.streams);
            EXPECT_TRUE(rig.session([](const Session& s) { return s.isStreaming; }));
        } else {
            EXPECT_EQ(active.mode, c.mode);
            EXPECT_FALSE(rig.session([](const Session& s) { return s.isStreaming; }));
        }
        EXPECT_EQ(rig.logged("stream.keyframe"), 0u);
    }
}

TEST(FocusOrLaunchJobTest, TheFrontOfTheMacBringsTheAppForwardWithoutAStage) {
    struct Case {
        CaptureMode mode;
        bool useVirtualStage;
        bool ensureVisible;
    };
    const Case cases[] = {{CaptureMode::virtualMirror, true, true},
                          {CaptureMode::virtualMirror, false, true},
                          {CaptureMode::virtualDisplay, false, false},
                          {CaptureMode::physicalDisplay, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << toString(c.mode) << " stage=" << c.useVirtualStage);
        StagingRig rig;
        rig.streamAs(c.mode);
        auto request = openOnStage("com.apple.Notes", 2388, 1668, notesOtherWindow);
        request.useVirtualStage = c.useVirtualStage;
        rig.open(request);
        const FocusOrLaunchRequest expected{
            .bundleID = "com.apple.Notes", .windowID = notesOtherWindow, .ensureVisibleOnMainDisplay = c.ensureVisible};
        EXPECT_EQ(rig.catalogSeen->requests(), std::vector<FocusOrLaunchRequest>{expected});
        EXPECT_EQ(rig.messages(), (std::vector<std::string>{"windowList", "appCatalog"}));
        EXPECT_EQ(rig.manager->state().activeDisplayID, 0u);
        EXPECT_EQ(rig.screenCapture->streamsMade(), 0);
    }
}

TEST(FocusOrLaunchJobTest, AStageClearsTheSplitLayoutAndTheSameDisplayHandedBackSendsNoDisplayList) {
    StagingRig rig;
    rig.session(
        [](Session& s) { s.streaming.activeSplitLayout = SplitStageLayout("com.apple.Notes", "com.apple.mail", 0.5); });
    rig.open(openOnStage("com.apple.Notes"));
    ASSERT_EQ(rig.messages(), (std::vector<std::string>{"displayList", "windowList"}));
    const auto display = rig.manager->state().activeDisplayID;
    ASSERT_NE(display, 0u);
    EXPECT_FALSE(rig.streaming().activeSplitLayout);
    EXPECT_TRUE(rig.streaming().createdVirtualDisplayForSession);
    EXPECT_EQ(rig.streaming().ownedVirtualDisplayGeneration, rig.manager->state().ownerGeneration);

    rig.open(openOnStage("com.apple.mail"));
    EXPECT_EQ(rig.manager->state().activeDisplayID, display);
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"windowList"});
    EXPECT_TRUE(rig.onStage(mailWindow));
    const auto active = rig.active();
    EXPECT_EQ(active.mode, CaptureMode::virtualDisplay);
    EXPECT_EQ(active.displayID, display);
    EXPECT_EQ(active.windowID, mailWindow);
    EXPECT_EQ(active.appBundleID, "com.apple.mail");
}

TEST(FocusOrLaunchJobTest, APhoneSizedStageSendsOtherStagedWindowsHomeAndBecomesAnAppStage) {
    struct Case {
        CaptureMode mode;
        int64_t width, height;  // pixels at scale 2
        bool restoresOthers;
        CaptureMode streams;
    };
    const Case cases[] = {{CaptureMode::virtualDisplay, 2388, 1668, false, CaptureMode::virtualDisplay},
                          {CaptureMode::virtualDisplay, 1668, 2388, true, CaptureMode::appStage},
                          {CaptureMode::appStage, 2388, 1668, false, CaptureMode::appStage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << toString(c.mode) << " " << c.width << "x" << c.height);
        StagingRig rig;
        rig.streamAs(c.mode);
        rig.open(openOnStage("com.apple.Notes", c.width, c.height));
        const auto requests = rig.catalogSeen->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].targetBounds);
        EXPECT_EQ(requests[0].restoreOtherStagedWindows, c.restoresOthers);
        const auto active = rig.active();
        EXPECT_EQ(active.mode, c.streams);
        EXPECT_EQ(active.width, c.width);
        EXPECT_EQ(active.height, c.height);
        EXPECT_EQ(active.scaleFactor, 2);
    }
}

TEST(FocusOrLaunchJobTest, TheSameAppOnTheSameDisplayWhileStreamingOnlyRefitsAndReapplies) {
    StagingRig rig;
    rig.streamAs(CaptureMode::appStage);
    rig.open(openOnStage("com.apple.Notes"));
    ASSERT_EQ(rig.active().mode, CaptureMode::appStage);
    const auto display = rig.manager->state().activeDisplayID;
    const auto placements = rig.catalogSeen->requests().size();
    (void)rig.messages();
    rig.log.clear();

    rig.open(openOnStage("com.apple.Notes", 1668, 2388));
    ASSERT_EQ(rig.manager->state().activeDisplayID, display);
    EXPECT_TRUE(rig.messages().empty());
    EXPECT_EQ(rig.catalogSeen->requests().size(), placements);
    EXPECT_EQ(rig.logged("catalog.refitVirtual("), 1u);
    EXPECT_EQ(rig.logged("catalog.refitVirtual.done"), 1u);
    EXPECT_EQ(rig.logged("stream.apply(appStage)=true"), 1u);
    const auto active = rig.active();
    EXPECT_EQ(active.displayID, display);
    EXPECT_EQ(active.width, 1668);
    EXPECT_EQ(active.height, 2388);
    EXPECT_TRUE(rig.onStage(notesWindow));
}

TEST(FocusOrLaunchJobTest, AWindowTheStageCannotTakeStreamsAloneStartingWithAKeyframe) {
    StagingRig rig;
    rig.open(openOnStage("com.example.Pinned"));
    EXPECT_EQ(rig.messages(), (std::vector<std::string>{"displayList", "windowList"}));
    const auto active = rig.active();
    EXPECT_EQ(active.mode, CaptureMode::singleWindow);
    EXPECT_EQ(active.windowID, pinnedWindow);
    EXPECT_FALSE(active.displayID);
    ASSERT_TRUE(rig.captured());
    EXPECT_EQ(rig.captured()->windowID, pinnedWindow);
    EXPECT_TRUE(rig.loggedBefore("stream.apply(singleWindow)=true", "stream.keyframe"));
    // The display stays for the next app.
    EXPECT_NE(rig.manager->state().activeDisplayID, 0u);
}

TEST(FocusOrLaunchJobTest, ANamedWindowTheCatalogDoesNotFindIsStillCaptured) {
    StagingRig rig;
    rig.streamAs(CaptureMode::singleWindow);
    rig.open(openInPlace(missingApp, mailWindow));
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"windowList"});
    EXPECT_EQ(rig.active().windowID, mailWindow);
    ASSERT_TRUE(rig.captured());
    EXPECT_EQ(rig.captured()->windowID, mailWindow);
}

TEST(FocusOrLaunchJobTest, ASessionClosedDuringThePlacementEndsTheJobThere) {
    StagingRig rig;
    rig.catalogSeen->onFocusOrLaunch = [&] { rig.session([](Session& s) { s.isClosed = true; }); };
    rig.open(openOnStage("com.apple.Notes"));
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"displayList"});
    EXPECT_EQ(rig.screenCapture->streamsMade(), 0);
    EXPECT_EQ(rig.logged("stream.apply"), 0u);
}

// After the client's stop, an app it opens streams, and a transient capture
// error recovers that stream like any other.
TEST(FocusOrLaunchJobTest, AStreamOpenedAfterAStopRecoversFromACaptureError) {
    StagingRig rig;
    rig.open(openOnStage("com.apple.Notes"));
    rig.session([](Session& s) { s.streaming.explicitStopRequested = true; });
    rig.runJob([&](JobContext& job) { rig.controller->runStopStreamJob(job); });
    ASSERT_FALSE(rig.session([](const Session& s) { return s.isStreaming; }));

    rig.open(openOnStage("com.apple.mail"));
    ASSERT_TRUE(rig.session([](const Session& s) { return s.isStreaming; }));
    EXPECT_FALSE(rig.streaming().explicitStopRequested);

    const int made = rig.screenCapture->streamsMade();
    rig.screenCapture->stopAllStreams(
        CaptureStreamError{.code = CaptureStreamError::systemStoppedStream, .description = "lost"});
    rig.runtime.advance(179ms);
    EXPECT_EQ(rig.screenCapture->streamsMade(), made);
    rig.runtime.advance(2ms);
    EXPECT_EQ(rig.screenCapture->streamsMade(), made + 1);
    rig.runtime.advance(1s);
    EXPECT_TRUE(rig.session([](const Session& s) { return s.isStreaming; }));
    EXPECT_TRUE(rig.statusErrors().empty());
}

}  // namespace
}  // namespace focus_or_launch_job_test
}  // namespace orvane::testing
