#include "host/session/ControlDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/runtime/VirtualRuntime.h"
#include "platform/system/SystemLog.h"
#include "support/FakeControlSender.h"
#include "support/FakeLifecycle.h"
#include "support/FakeQueues.h"
#include "support/RecordingRequestHandlers.h"
#include "support/SessionEngineFakes.h"
#include "tests/host/server/support/FakeNeighbours.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A default-valued message of every case, by its index.
template <size_t... I>
ControlMessage defaultCase(size_t index, std::index_sequence<I...>) {
    std::optional<ControlMessage> made;
    ((I == index ? (void)made.emplace(std::variant_alternative_t<I, ControlMessage::Payload>{}) : void()), ...);
    return *made;
}
ControlMessage defaultCase(size_t index) {
    return defaultCase(index, std::make_index_sequence<ControlMessage::caseCount>());
}

// The session's record and the stream's, as one test step sees them.
struct SessionSide {
    SessionState& session;
    SessionStreamingState& streaming;
};

// The dispatcher on its own: its roles, engines, services and the request
// handlers are faked, every effect one line of the event log. The session is
// live on the LAN and the host has an isolated seat.
class ControlDispatcherTest : public ::testing::Test {
  protected:
    ControlDispatcherTest() {
        lifecycle->session([](SessionState& state) {
            state.isAuthenticated = true;
            state.activePath = NetworkPathKind::lan;
        });
        services.isolatedSeatManager = seat;
    }
    // Runs `step(side)` under the fake session's lock and the record's.
    template <class F>
    decltype(auto) withSession(F&& step) {
        return lifecycle->session([&](SessionState& state) -> decltype(auto) {
            return engines.stream->streamState().withState([&](StreamStateView& view) -> decltype(auto) {
                SessionSide side{state, view.streaming};
                return step(side);
            });
        });
    }
    void dispatch(const ControlMessage& message) {
        dispatcher.handleControlMessage(message);
        time.runUntilIdle();
    }
    MonotonicTime activityTime() {
        return withSession([](const SessionSide& s) { return s.session.lastClientActivityTime; });
    }
    // What happened since the last call, sorted.
    std::vector<std::string> effects() {
        std::vector<std::string> seen;
        const auto names = log.names();
        for (; logSeen < names.size(); ++logSeen) seen.push_back(names[logSeen]);
        std::ranges::sort(seen);
        return seen;
    }
    void enterSeatMode() {
        withSession([](SessionSide& s) { s.streaming.activeConfig.mode = CaptureMode::isolatedSeat; });
    }

    VirtualRuntime time;
    EventLog log{time.clock()};
    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    RecordingEngines engines{log, lifecycle->lifecycleCell, lifecycle->linkCell};
    FakeControlSender control{&log};
    std::shared_ptr<FakeQueues> queues = FakeQueues::make(time, engines.engines);
    SessionServices services;
    const std::shared_ptr<FakeSeatManager> seat = std::make_shared<FakeSeatManager>();
    RecordingRequestHandlers requests{log};
    ControlDispatcher dispatcher{
        {.lifecycle = *lifecycle,
         .control = control,
         .queues = *queues,
         .engines = engines.engines,
         .services = services},
        {.handleHello = [this](const ControlMessage::Hello& hello) { log.add("hello(" + hello.deviceName + ")"); },
         .noteControlRoundTrip = [this](double rttMs) { log.add(fmt::format("roundTrip({})", rttMs)); }},
        requests};
    size_t logSeen = 0;
};

// Every case, taken by a live session on the LAN that streams no seat: what
// each one does to the session, its engines and its request handlers.
TEST_F(ControlDispatcherTest, EveryCaseHasItsRouteOnALiveSession) {
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> table = {
        {"hello", {"hello()"}},
        {"welcome", {}},
        {"authRejected", {}},
        {"sessionReplaced", {}},
        {"startStream", {"stream.apply"}},
        {"updateStreamConfig", {"stream.apply"}},
        {"pauseStream", {"stream.pause"}},
        {"stopStream", {"stream.stop"}},
        {"requestKeyframe", {"stream.forceCursorShape", "stream.requestKeyframe"}},
        {"requestDisplayList", {"sent:displayList"}},
        {"displayList", {}},
        {"requestWindowList", {"requests.windowList"}},
        {"windowList", {}},
        {"requestAppCatalog", {"requests.appCatalog(seat=false)"}},
        {"appCatalog", {}},
        {"focusOrLaunchApp", {"workspace.focusOrLaunch()"}},
        {"setSplitStage", {"workspace.splitStage"}},
        {"resizeWindow", {"workspace.resize"}},
        {"beginWindowManipulation", {"requests.beginManipulation(0)"}},
        {"windowManipulationState", {}},
        {"endWindowManipulation", {"injector.endManipulation", "workspace.focusProbes(force=false, 90, 320)"}},
        {"setTaskbarAutoHide", {}},
        {"taskbarAutoHideState", {}},
        {"closeAppWindow", {"requests.closeAppWindow()"}},
        {"requestWindowRail", {"workspace.ensureRailListener", "workspace.railPush(locked=false, force=true)"}},
        {"windowRailSnapshot", {}},
        {"focusWindowRailItem", {"workspace.ensureRailListener", "workspace.focusRail()"}},
        {"closeWindowRailItem", {"workspace.closeRail()", "workspace.ensureRailListener"}},
        {"focusStateChanged", {}},
        {"requestMenuBar", {"requests.menuBar(seat=false)"}},
        {"menuBarTree", {}},
        {"invokeMenuItem", {"requests.invokeMenuItem(seat=false)"}},
        {"listFiles", {"requests.listFiles(seat=false)"}},
        {"fileList", {}},
        {"requestFileData", {"requests.fileData(seat=false)"}},
        {"fileDataResponse", {}},
        {"uploadFileToMac", {"requests.upload(seat=false)"}},
        {"uploadFileResult", {}},
        {"putFilesOnClipboard", {"requests.putFilesOnClipboard(seat=false)"}},
        {"pasteClipboardImage", {"requests.pasteClipboardImage(seat=false)"}},
        {"streamStatusError", {}},
        {"requestIsolatedSeatStatus", {"requests.seatStatus"}},
        {"isolatedSeatStatus", {}},
        {"controlIsolatedSeat", {"requests.seatAction"}},
        {"clipboardText", {"requests.clipboardText(seat=false)"}},
        {"clipboardImage", {"requests.clipboardImage(seat=false)"}},
        {"hostStats", {}},
        {"clientFeedback", {"roundTrip(0)", "stream.bitrate(0)", "stream.bitrateFeedback(send=-1)"}},
        {"lanLinkMetrics", {"stream.lanLinkMetrics"}},
        {"endpointUpdate", {}},
        {"gamepadRumble", {}},
        {"heartbeat", {"sent:heartbeat"}},
    };
    ASSERT_EQ(table.size(), ControlMessage::caseCount);
    for (size_t index = 0; index < table.size(); ++index) {
        const auto& [name, expected] = table[index];
        SCOPED_TRACE(name);
        ASSERT_EQ(ControlMessage::caseNames[index], name);
        dispatch(defaultCase(index));
        time.advance(1s);
        EXPECT_EQ(effects(), expected);
    }
}

// Streaming the seat sends the requests that have a seat variant to the
// handlers' seat side, and staging to the guest instead of the workspace;
// without the host's seat manager the Mac answers.
TEST_F(ControlDispatcherTest, SeatModeNeedsTheSeatStreamedAndTheHostsSeatManager) {
    struct Case {
        const char* name;
        bool seatStreamed;
        bool hostHasSeat;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"seat streamed",
         true,
         true,
         {"requests.appCatalog(seat=true)", "requests.clipboardText(seat=true)", "requests.focusOrLaunchToSeat(x)",
          "requests.listFiles(seat=true)", "requests.menuBar(seat=true)"}},
        {"no seat manager",
         true,
         false,
         {"requests.appCatalog(seat=false)", "requests.clipboardText(seat=false)", "requests.listFiles(seat=false)",
          "requests.menuBar(seat=false)", "workspace.focusOrLaunch(x)"}},
        {"the Mac streamed",
         false,
         true,
         {"requests.appCatalog(seat=false)", "requests.clipboardText(seat=false)", "requests.listFiles(seat=false)",
          "requests.menuBar(seat=false)", "workspace.focusOrLaunch(x)"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        services.isolatedSeatManager = test.hostHasSeat ? seat : nullptr;
        withSession([&](SessionSide& s) {
            s.streaming.activeConfig.mode = test.seatStreamed ? CaptureMode::isolatedSeat : CaptureMode::virtualMirror;
        });
        dispatch(ControlMessage::RequestAppCatalog{});
        dispatch(ControlMessage::RequestMenuBar{});
        dispatch(ControlMessage::ListFiles{});
        dispatch(ControlMessage::ClipboardText{});
        dispatch(ControlMessage::FocusOrLaunchApp{.bundleID = "x"});
        EXPECT_EQ(effects(), test.expected);
    }
}

TEST_F(ControlDispatcherTest, BeforeAuthenticationOnlyTheHeartbeatIsEchoedYetEveryMessageIsALifeSign) {
    withSession([](SessionSide& s) { s.session.isAuthenticated = false; });
    for (size_t index = 1; index < ControlMessage::caseCount; ++index) {
        SCOPED_TRACE(ControlMessage::caseNames[index]);
        time.advance(100ms);
        const MonotonicTime now = time.clock().monotonicNow();
        dispatch(defaultCase(index));
        EXPECT_EQ(activityTime(), now);
        const auto happened = effects();
        if (ControlMessage::caseNames[index] == "heartbeat") {
            EXPECT_EQ(happened, std::vector<std::string>{"sent:heartbeat"});
        } else {
            EXPECT_EQ(happened, std::vector<std::string>{});
        }
    }
}

TEST_F(ControlDispatcherTest, ADisplacedOrClosedSessionTakesNothingAndIsNotStamped) {
    for (const bool displaced : {true, false}) {
        SCOPED_TRACE(displaced ? "displaced" : "closed");
        withSession([&](SessionSide& s) {
            s.session.isDisplaced = displaced;
            s.session.isClosed = !displaced;
        });
        const MonotonicTime stamped = activityTime();
        time.advance(10ms);
        dispatch(ControlMessage::Heartbeat{.timestampUs = 5});
        dispatch(ControlMessage::StartStream{});
        dispatch(ControlMessage::Hello{});
        EXPECT_EQ(activityTime(), stamped);
        EXPECT_EQ(effects(), std::vector<std::string>{});
    }
}

TEST_F(ControlDispatcherTest, UpdateStreamConfigIsLoggedEvenWhenTheGuardDropsIt) {
    SystemLog::ScopedCapture capture;
    withSession([](SessionSide& s) { s.session.isAuthenticated = false; });
    StreamConfig config{.mode = CaptureMode::virtualDisplay, .width = 1194, .height = 834};
    dispatch(ControlMessage::UpdateStreamConfig{.config = config});
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"[ROT-H] updateStreamConfig received mode=virtualDisplay 1194x834"});
    EXPECT_EQ(effects(), std::vector<std::string>{});
}

TEST_F(ControlDispatcherTest, TwoFeedbacksASecondApartThatWantAKeyframeGiveOne) {
    // Not a local path: the WAN pacer's rate is sampled.
    withSession([](SessionSide& s) { s.session.activePath = NetworkPathKind::ipv4Punch; });
    engines.stream->setNextDecision({.bitrateKbps = 9000, .wantsKeyframe = true});
    dispatch(ControlMessage::ClientFeedback{.rttMs = 40, .lossRate = 0.02, .decodeMs = 3, .receivedFps = 60});
    time.advance(1s);
    dispatch(ControlMessage::ClientFeedback{.rttMs = 50, .lossRate = 0.01, .decodeMs = -1, .receivedFps = -1});
    const auto happened = effects();
    EXPECT_EQ(std::ranges::count(happened, "stream.bitrate(9000)"), 2);
    EXPECT_EQ(std::ranges::count(happened, "stream.bitrateFeedback(send=1234)"), 2);
    EXPECT_EQ(std::ranges::count(happened, "stream.requestKeyframe"), 1);
    EXPECT_EQ(std::ranges::count(happened, "roundTrip(50)"), 1);
    const auto streaming = withSession([](const SessionSide& s) { return s.streaming; });
    EXPECT_EQ(streaming.lastClientRttMs, 50);
    EXPECT_EQ(streaming.lastClientLossRate, 0.01);
    EXPECT_EQ(streaming.lastClientDecodeMs, 3);  // a negative figure keeps the last one
    EXPECT_EQ(streaming.lastClientPresentedFPS, 60);

    time.advance(1s);  // two seconds after the first keyframe
    dispatch(ControlMessage::ClientFeedback{.rttMs = 50});
    EXPECT_EQ(std::ranges::count(effects(), "stream.requestKeyframe"), 1);
}

TEST_F(ControlDispatcherTest, OnTheLanLinkMetricsTakeTheBitrateOverFromFeedback) {
    withSession([](SessionSide& s) { s.streaming.hasReceivedLanLinkMetrics = true; });
    dispatch(ControlMessage::ClientFeedback{.rttMs = 7});
    EXPECT_EQ(effects(), std::vector<std::string>{"roundTrip(7)"});
    EXPECT_EQ(withSession([](const SessionSide& s) { return s.streaming.lastClientRttMs; }), 7);
}

// Pause and stop make queued configuration jobs stale and drop a waiting
// rotation anchor; only stop marks the stop as the client's.
TEST_F(ControlDispatcherTest, PauseAndStopMoveTheConfigurationSequenceOn) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "pause");
        withSession([](SessionSide& s) {
            s.streaming.latestStreamConfigSeq = 7;
            s.streaming.explicitStopRequested = false;
            s.streaming.pendingRotationMirrorSnapshot = MirrorRefitSnapshot{};
        });
        if (stop) {
            dispatch(ControlMessage::StopStream{});
        } else {
            dispatch(ControlMessage::PauseStream{});
        }
        const auto streaming = withSession([](const SessionSide& s) { return s.streaming; });
        EXPECT_EQ(streaming.latestStreamConfigSeq, 8u);
        EXPECT_EQ(streaming.explicitStopRequested, stop);
        EXPECT_FALSE(streaming.pendingRotationMirrorSnapshot);
    }
}

// The seat's work runs on the main queue, and not once the session is gone.
TEST_F(ControlDispatcherTest, SeatWorkQueuedByAGoneSessionDoesNothing) {
    dispatcher.handleControlMessage(ControlMessage::RequestIsolatedSeatStatus{});
    dispatcher.handleControlMessage(ControlMessage::ControlIsolatedSeat{});
    EXPECT_EQ(effects(), std::vector<std::string>{});
    const std::weak_ptr<FakeLifecycle> weak = lifecycle;
    auto keep = std::move(lifecycle);
    keep.reset();
    ASSERT_TRUE(weak.expired());
    time.runUntilIdle();
    EXPECT_EQ(effects(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::testing
