#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/wire/PacketHeader.h"
#include "host/input/DesktopInputParts.h"
#include "tests/host/stream/support/SenderTestSupport.h"
#include "tests/host/stream/support/StreamTargetRig.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {
namespace stream_config_target_test {
namespace {

using namespace std::chrono_literals;
using Session = FakeStreamSessionPort::Session;

constexpr std::string_view noTargetWindowText = "未指定目标窗口，请在应用与窗口列表中重新选择。";

StreamConfig appStage(int64_t width, int64_t height, std::string bundleID, std::optional<uint32_t> windowID = {}) {
    auto config = StreamTargetRig::config(CaptureMode::appStage, width, height);
    config.appBundleID = std::move(bundleID);
    config.windowID = windowID;
    return config;
}

// ---- app stage and single window ----

TEST(StreamConfigTargetTest, AWideStageKeepsTheOtherStagedWindowsANarrowOneSendsThemHomeButThisAppsOwn) {
    struct Case {
        const char* name;
        int64_t width, height;  // pixels at scale 2
        bool othersStay;
    };
    const Case cases[] = {{"1194 points wide", 2388, 1668, true}, {"834 points wide", 1668, 2388, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTargetRig rig;
        rig.run(appStage(c.width, c.height, "com.apple.mail"), true);
        ASSERT_TRUE(rig.onStage(mailWindow));
        rig.run(appStage(c.width, c.height, "com.apple.Notes", notesOtherWindow), false);
        ASSERT_TRUE(rig.onStage(notesOtherWindow));
        rig.log.clear();
        rig.run(appStage(c.width, c.height, "com.apple.Notes", notesWindow), false);

        EXPECT_EQ(rig.logged("catalog.focusOrLaunch(com.apple.Notes, staged=true, restoreOthers=" +
                             std::string(c.othersStay ? "false" : "true") + ")"),
                  1u);
        EXPECT_TRUE(rig.onStage(notesWindow));
        EXPECT_EQ(rig.streaming().activeConfig.windowID, notesWindow);
        EXPECT_EQ(rig.streaming().activeConfig.mode, CaptureMode::appStage);
        EXPECT_TRUE(rig.onStage(notesOtherWindow));  // this app's own window stays either way
        EXPECT_EQ(rig.onStage(mailWindow), c.othersStay);
        if (!c.othersStay) {
            EXPECT_EQ(rig.frame(mailWindow), mailFrame);
        }
    }
}

TEST(StreamConfigTargetTest, AWindowTheStageCannotTakeIsStreamedAloneAtTheWorkingSize) {
    StreamTargetRig rig;
    rig.run(appStage(1400, 900, "com.apple.mail"), true);
    ASSERT_TRUE(rig.onStage(mailWindow));
    rig.run(appStage(1400, 900, "com.example.Pinned"), false);

    const auto active = rig.streaming().activeConfig;
    EXPECT_EQ(active.mode, CaptureMode::singleWindow);
    EXPECT_EQ(active.windowID, pinnedWindow);
    EXPECT_FALSE(active.displayID);
    const auto captured = rig.captured();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->windowID, pinnedWindow);
    // Where it was, sized to the working configuration as the main
    // display's area lets it.
    const auto frame = rig.frame(pinnedWindow);
    EXPECT_EQ(frame.x, pinnedFrame.x);
    const Rect mainDisplay{0, 0, 1920, 1080};
    const auto fitted = WindowCatalog::fittedSize(double(active.width), double(active.height),
                                                  WindowCatalog::usableArea({&mainDisplay, 1}, mainDisplay, frame));
    EXPECT_EQ(frame.width, fitted.width);
    EXPECT_EQ(frame.height, fitted.height);
    // The other moved windows went home.
    EXPECT_EQ(rig.frame(mailWindow), mailFrame);
}

TEST(StreamConfigTargetTest, AWindowCaptureWithNeitherWindowNorAppLeavesTheCaptureAsItWas) {
    struct Case {
        const char* name;
        std::optional<std::string> app;
    };
    const Case cases[] = {
        {"no app", std::nullopt}, {"an empty app", std::string()}, {"an app not installed", "com.example.Missing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTargetRig rig;
        rig.run(StreamTargetRig::config(CaptureMode::physicalDisplay, 1920, 1080), true);
        const auto before = rig.captured();
        ASSERT_TRUE(before);
        const int streams = rig.screenCapture->streamsMade();
        (void)rig.freshCases();

        auto request = StreamTargetRig::config(CaptureMode::singleWindow, 1280, 800);
        request.appBundleID = c.app;
        rig.run(request, false);
        EXPECT_EQ(rig.freshCases(), std::vector<std::string>{"streamStatusError"});
        EXPECT_EQ(rig.statusErrors().back(), noTargetWindowText);
        EXPECT_EQ(rig.captured(), before);
        EXPECT_EQ(rig.screenCapture->streamsMade(), streams);
        EXPECT_EQ(rig.streaming().activeConfig.mode, CaptureMode::physicalDisplay);
        EXPECT_EQ(rig.streaming().activeTransitionDepth, 0);
    }
}

TEST(StreamConfigTargetTest, ARequestedWindowIsFocusedSizedAndCaptured) {
    StreamTargetRig rig;
    auto request = StreamTargetRig::config(CaptureMode::singleWindow, 1280, 800);
    request.windowID = mailWindow;
    rig.run(request, true);
    EXPECT_EQ(rig.frame(mailWindow).width, 1280);
    EXPECT_EQ(rig.frame(mailWindow).height, 800);
    ASSERT_TRUE(rig.captured());
    EXPECT_EQ(rig.captured()->windowID, mailWindow);
    EXPECT_EQ(rig.freshCases(), (std::vector<std::string>{"hostStats", "windowList"}));
}

// ---- refits beside the pipeline ----

TEST(StreamConfigTargetTest, AResizePastTwelvePointsRefitsTheStageBeforeTheFirstFrameAtTheNewSize) {
    // The display's points come in whole pairs of pixels at scale 2, and in
    // even numbers: 14 points is the first step past the threshold.
    struct Case {
        const char* name;
        int64_t width;  // pixels; the start is 2388 (1194 points)
        bool windowOnDisplay;
        bool refits;
    };
    const Case cases[] = {{"12 points wider, a window on the display", 2412, true, false},
                          {"14 points wider, a window on the display", 2416, true, true},
                          {"14 points wider, no window on the display", 2416, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTargetRig rig;
        rig.run(StreamTargetRig::config(CaptureMode::virtualDisplay, 2388, 1668), true);
        const auto viewport = rig.streaming().activeVirtualViewportBounds;
        ASSERT_TRUE(viewport);
        if (c.windowOnDisplay) {
            rig.desktop.model->moveWindow(mailWindow, {viewport->x + 40, viewport->y + 40, 1000, 700});
        }
        rig.log.clear();
        rig.run(StreamTargetRig::config(CaptureMode::virtualDisplay, c.width, 1668), false);

        const auto resized = rig.streaming().activeVirtualViewportBounds;
        ASSERT_TRUE(resized);
        EXPECT_EQ(resized->width, double(c.width / 2));
        const auto names = rig.log.names();
        const auto target =
            std::ranges::find_if(names, [](const std::string& n) { return n.starts_with("injector.captureTarget"); });
        ASSERT_NE(target, names.end()) << "the capture took no new bounds";
        const auto refit = std::ranges::find(names, "catalog.refitVirtual(" + rectText(*resized) + ")");
        if (!c.refits) {
            EXPECT_EQ(rig.logged("catalog.refitVirtual"), 0u);
            continue;
        }
        // The first pass is written before the capture turns to the new
        // size, and the job waited for the second.
        ASSERT_NE(refit, names.end());
        EXPECT_LT(refit, target);
        EXPECT_EQ(rig.logged("catalog.refitVirtual.done"), 1u);
        EXPECT_GT(rig.frame(mailWindow).width, 1100);  // fills the new stage
    }
}

TEST(StreamConfigTargetTest, AMirrorRefitComesOnlyWithABigChangeOrARequestAndRepeatsUnlessSomebodyActed) {
    const MirrorRefitSnapshot saved{.usableBounds = {0, 25, 1194, 809},
                                    .windowFrames = {{mailWindow, DisplayRect{10, 40, 800, 600}}}};
    struct Case {
        const char* name;
        bool railFocusAfterwards;
        size_t repeats;
    };
    const Case cases[] = {{"nobody acted", false, 2}, {"a rail focus after the job", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTargetRig rig;
        rig.run(StreamTargetRig::config(CaptureMode::virtualMirror, 2388, 1668), true);
        rig.runtime.advance(1s);
        const auto starts = rig.watchedCatalog->mirrorRefits().size();

        // 11 points taller, no refit asked for.
        rig.run(StreamTargetRig::config(CaptureMode::virtualMirror, 2388, 1690), false);
        rig.runtime.advance(1s);
        EXPECT_EQ(rig.watchedCatalog->mirrorRefits().size(), starts);

        // A rotation: refit with the snapshot the rotation saved.
        rig.session([&](Session& s) { s.streaming.pendingRotationMirrorSnapshot = saved; });
        const auto previous = rig.streaming().activeVirtualViewportBounds;
        rig.run(StreamTargetRig::config(CaptureMode::virtualMirror, 1690, 2388), false);
        const auto ended = std::chrono::nanoseconds(rig.runtime.clock().monotonicNs());
        if (c.railFocusAfterwards) {
            auto* rail = static_cast<FakeWindowRail*>(rig.port->services().windowRail.get());
            ++rail->focusSequence;
        }
        rig.runtime.advance(1s);
        const auto refits = rig.watchedCatalog->mirrorRefits();
        ASSERT_EQ(refits.size(), starts + 1 + c.repeats);
        const auto& refit = refits[starts];
        EXPECT_EQ(refit.displayID, rig.manager->currentDisplayID());
        EXPECT_EQ(refit.previousSnapshot, saved);
        EXPECT_EQ(refit.previousDisplayBounds, previous);
        EXPECT_EQ(std::optional(refit.targetDisplayBounds), rig.streaming().activeVirtualViewportBounds);
        EXPECT_FALSE(rig.streaming().pendingRotationMirrorSnapshot);
        std::vector<int64_t> repeatedAfter;
        for (const auto& event : rig.log.events()) {
            if (event.at > ended && event.what.starts_with("catalog.refitMirrored")) {
                repeatedAfter.push_back(
                    std::chrono::duration_cast<std::chrono::milliseconds>(event.at - ended).count());
            }
        }
        EXPECT_EQ(repeatedAfter.size(), c.repeats);
        for (size_t i = 0; i < repeatedAfter.size(); ++i) {
            EXPECT_NEAR(repeatedAfter[i], i == 0 ? 200 : 520, 1);
            EXPECT_EQ(refits[starts + 1 + i], refit);
        }
    }
}

TEST(StreamConfigTargetTest, AStaleStartTakesNoAnchorAndRepeatsNoRefitYetSendsItsWindowList) {
    StreamTargetRig rig;
    rig.run(StreamTargetRig::config(CaptureMode::virtualMirror, 2388, 1668), true);
    rig.runtime.advance(1s);
    const OVRailWindowItem noted{.id = "wid:41", .windowNumber = mailWindow};
    rig.session([&](Session& s) { s.streaming.setPendingRotationAnchorIfNoneLocked(noted); });
    (void)rig.freshCases();
    const auto before = rig.watchedCatalog->mirrorRefits().size();

    // A newer request is admitted while the capture starts: the display
    // step (the mirror, its Dock repair, the bounds) is over well before
    // 700 ms, and the slow capture start is still under way then.
    rig.screenCapture->hooks().setStartDelay(1000ms);
    rig.run(StreamTargetRig::config(CaptureMode::virtualMirror, 1668, 2388), true, 700ms,
            [&] { rig.session([](Session& s) { ++s.streaming.latestStreamConfigSeq; }); });
    rig.runtime.advance(1s);

    EXPECT_EQ(rig.watchedCatalog->mirrorRefits().size(), before + 1);  // beside the pipeline only
    EXPECT_EQ(rig.streaming().pendingRotationAnchorWindow, noted);     // left for the newer job
    const auto cases = rig.freshCases();
    EXPECT_NE(std::ranges::find(cases, "windowList"), cases.end()) << fmt::format("{}", fmt::join(cases, ","));
}

// ---- trackpad only ----

TEST(StreamConfigTargetTest, TrackpadOnlySendsNoPictureAndPointsTheClientsClicksAtTheMainDisplay) {
    StreamTargetRig rig;
    auto flow = std::make_shared<RecordingFlow>(rig.runtime.clock());
    rig.session([&](Session& s) {
        s.crypto = std::make_shared<const PairingCrypto>(testCrypto());
        s.udpTarget = flow;
    });
    auto injector = InputInjector::create(inputInjectorParts(rig.runtime, rig.desktop.services, rig.windowCatalog));
    rig.port->injector = injector;
    rig.screenCapture->hooks().setFrameInfo(FrameInfo{.status = static_cast<int64_t>(FrameStatus::complete)});
    auto picture = StreamTargetRig::config(CaptureMode::virtualDisplay, 1280, 800, 1);
    picture.fps = 10;
    rig.run(picture, true);
    rig.runtime.advance(500ms);
    const auto channels = [&](size_t from) {
        std::vector<PacketChannel> seen;
        const auto sent = flow->sent();
        for (size_t i = from; i < sent.size(); ++i) {
            if (const auto header = PacketHeader::deserialize(sent[i].datagram)) seen.push_back(header->channel);
        }
        return seen;
    };
    const auto before = channels(0);
    ASSERT_NE(std::ranges::find(before, PacketChannel::video), before.end()) << "no picture to stop";

    rig.run(StreamTargetRig::config(CaptureMode::trackpadOnly, 1280, 800), false);
    const size_t after = flow->sent().size();
    rig.runtime.advance(1s);
    for (const auto channel : channels(after)) {
        EXPECT_NE(channel, PacketChannel::video);
        EXPECT_NE(channel, PacketChannel::fec);
        EXPECT_NE(channel, PacketChannel::cursor);
    }
    EXPECT_FALSE(rig.captured());
    EXPECT_FALSE(rig.manager->currentDisplayID());  // the virtual workspace was left
    EXPECT_EQ(rig.streaming().activeConfig.mode, CaptureMode::trackpadOnly);
    EXPECT_FALSE(rig.port->publishedSnapshots().empty())
        << fmt::format("closed: {}", fmt::join(rig.port->closeReasons(), ";"));

    // The middle of the client's area is the middle of the main display.
    injector->inject(InputEvent::mouseButton(0, true, 0.5f, 0.5f, 1));
    injector->inject(InputEvent::mouseButton(0, false, 0.5f, 0.5f, 1));
    rig.runtime.advance(100ms);
    const auto posted = rig.desktop.model->postedEvents();
    const auto down =
        std::ranges::find_if(posted, [](const SystemEvent& e) { return e.type == SystemEventType::leftMouseDown; });
    ASSERT_NE(down, posted.end());
    EXPECT_NEAR(down->location.x, 960, 1);
    EXPECT_NEAR(down->location.y, 540, 1);
}

// ---- the isolated seat ----

TEST(StreamConfigTargetTest, AnIsolatedSeatStreamNeedsTheSeatInstalledAndStartedAndThenCapturesItsWindow) {
    struct Case {
        const char* name;
        bool hasSeat;
        IsolatedSeatStatus status;
        IsolatedSeatManagerInterface::RunningResult started;
        std::vector<std::string> sent;
        std::string error;  // none: the seat's window is captured
    };
    const auto status = [](IsolatedSeatState state, std::string text) {
        IsolatedSeatStatus s;
        s.state = state;
        s.statusMessage = std::move(text);
        return s;
    };
    const Case cases[] = {
        {"no seat manager", false, {}, 0, {"streamStatusError"}, "当前 Mac Host 未启用独立席位虚拟化引擎。"},
        {"not installed, no message",
         true,
         status(IsolatedSeatState::notInstalled, ""),
         0,
         {"isolatedSeatStatus", "streamStatusError"},
         "独立席位 macOS 尚未安装完成，请先在首页或 Mac 端点击「一键安装独立席位」。"},
        {"installed, the start fails",
         true,
         status(IsolatedSeatState::stopped, "已停止"),
         std::unexpected(IsolatedSeatError::unsupportedHardware),
         {"isolatedSeatStatus", "streamStatusError"},
         "独立席位启动失败：当前 Mac 不支持 Apple Virtualization 虚拟化。"},
        {"installed, the start succeeds",
         true,
         status(IsolatedSeatState::stopped, ""),
         seatWindow,
         {"isolatedSeatStatus", "hostStats", "windowList"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seat = std::make_shared<FakeSeatManager>();
        seat->currentStatus = c.status;
        seat->runningResult = c.started;
        seat->windowID = c.started ? *c.started : 0;
        seat->contentSourceRect = Rect{0, 28, 640, 372};  // the preview's content below its title bar
        StreamTargetRig rig(c.hasSeat ? seat : nullptr);
        auto request = StreamTargetRig::config(CaptureMode::isolatedSeat, 2388, 1668);
        request.fps = 120;
        rig.run(request, true);

        EXPECT_EQ(rig.freshCases(), c.sent);
        if (c.hasSeat) {
            EXPECT_EQ(seat->statusRefreshes.load(), 1);
            const auto sent = rig.port->sentMessages();
            EXPECT_EQ(sent[0].get<ControlMessage::IsolatedSeatStatus>()->status, c.status);
        }
        if (!c.error.empty()) {
            EXPECT_EQ(rig.statusErrors(), std::vector<std::string>{c.error});
            EXPECT_FALSE(rig.captured());
            continue;
        }
        ASSERT_EQ(seat->ensureRunningRequests.size(), 1u);
        EXPECT_EQ(seat->ensureRunningRequests[0].pixelWidth, 2388);
        const auto captured = rig.captured();
        ASSERT_TRUE(captured);
        EXPECT_EQ(captured->mode, CaptureMode::isolatedSeat);
        EXPECT_EQ(captured->windowID, seatWindow);
        EXPECT_EQ(rig.streaming().activeConfig.windowID, seatWindow);
        ASSERT_FALSE(rig.screenCapture->streams().empty());
        EXPECT_EQ(rig.screenCapture->streams().back()->configuration().sourceRect, seat->contentSourceRect);
        EXPECT_EQ(rig.logged("windowLock.resolve"), 0u);  // the lock stays off for the seat
    }
}

TEST(StreamConfigTargetTest, OnThisHostTheSeatSaysItCannotRunAndNothingIsCaptured) {
    StreamTargetRig rig([](StreamTargetRig& r) { return r.makeHostSeatManager(); });
    ASSERT_TRUE(rig.seat);
    rig.run(StreamTargetRig::config(CaptureMode::isolatedSeat, 2388, 1668), true);

    EXPECT_EQ(rig.freshCases(), (std::vector<std::string>{"isolatedSeatStatus", "streamStatusError"}));
    const auto sent = rig.port->sentMessages();
    EXPECT_EQ(sent[0].get<ControlMessage::IsolatedSeatStatus>()->status.state, IsolatedSeatState::unsupported);
    EXPECT_EQ(rig.statusErrors(),
              std::vector<std::string>{
                  "独立席位虚拟机仅支持 Apple Silicon (M 系列) Mac；当前 Mac 可正常使用桌面/虚拟屏串流。"});
    EXPECT_FALSE(rig.captured());
    EXPECT_EQ(rig.streaming().activeTransitionDepth, 0);
}

}  // namespace
}  // namespace stream_config_target_test
}  // namespace orvane::testing
