#include "host/session/ControlDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system/SystemLog.h"
#include "support/HandshakeRig.h"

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

class ControlDispatcherTest : public ::testing::Test, public HandshakeRig {
  protected:
    void dispatch(const ControlMessage& message) {
        session->core().queues.control->async([this, message] { session->core().handleControlMessage(message); });
        time().runUntilIdle();
    }
    MonotonicTime activityTime() {
        return session->core().withState([](const SessionState& state) { return state.lastClientActivityTime; });
    }
    // What happened since the last call: the fakes' events (the statistics
    // tick aside) and the cases the host sent, as "sent:<case>".
    std::vector<std::string> effects() {
        std::vector<std::string> seen;
        const auto names = harness.log.names();
        for (; logSeen < names.size(); ++logSeen) {
            if (names[logSeen] != "stream.tick") seen.push_back(names[logSeen]);
        }
        const auto cases = receivedCases();
        for (; sentSeen < cases.size(); ++sentSeen) seen.push_back("sent:" + cases[sentSeen]);
        std::ranges::sort(seen);
        return seen;
    }

    size_t logSeen = 0;
    size_t sentSeen = 0;
};

// Every case, taken by an authenticated session on the LAN that streams no
// seat: what each one does to the fakes and what the client gets back.
TEST_F(ControlDispatcherTest, EveryCaseHasItsRouteOnALiveSession) {
    const std::vector<std::pair<std::string_view, std::vector<std::string>>> table = {
        {"hello", {}},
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
        {"requestWindowList", {"sent:windowList"}},
        {"windowList", {}},
        {"requestAppCatalog", {"sent:appCatalog"}},
        {"appCatalog", {}},
        {"focusOrLaunchApp", {"workspace.focusOrLaunch()"}},
        {"setSplitStage", {"workspace.splitStage"}},
        {"resizeWindow", {"workspace.resize"}},
        {"beginWindowManipulation", {"injector.beginManipulation(0)", "sent:windowManipulationState"}},
        {"windowManipulationState", {}},
        {"endWindowManipulation", {"injector.endManipulation", "workspace.focusProbes(force=false, 90, 320)"}},
        {"setTaskbarAutoHide", {}},
        {"taskbarAutoHideState", {}},
        {"closeAppWindow",
         {"injector.closeWindow(, 0)", "sent:appCatalog", "sent:windowList",
          "workspace.focusProbes(force=false, 120, 380)"}},
        {"requestWindowRail", {"workspace.ensureRailListener", "workspace.railPush(locked=true, force=false)"}},
        {"windowRailSnapshot", {}},
        {"focusWindowRailItem", {"workspace.ensureRailListener", "workspace.focusRail()"}},
        {"closeWindowRailItem", {"workspace.closeRail()", "workspace.ensureRailListener"}},
        {"focusStateChanged", {}},
        {"requestMenuBar", {"bridge.menuBar(front)", "sent:menuBarTree"}},
        {"menuBarTree", {}},
        {"invokeMenuItem", {"bridge.invoke(, )", "workspace.focusProbes(force=false, 60, 220)"}},
        {"listFiles", {"files.list()", "sent:fileList"}},
        {"fileList", {}},
        {"requestFileData", {"files.read()", "sent:fileDataResponse"}},
        {"fileDataResponse", {}},
        {"uploadFileToMac", {"files.save(/)", "sent:uploadFileResult"}},
        {"uploadFileResult", {}},
        {"putFilesOnClipboard", {"clipboard.files(0, autoPaste=false)"}},
        {"pasteClipboardImage", {"clipboard.image(0, )"}},
        {"streamStatusError", {}},
        {"requestIsolatedSeatStatus", {"sent:isolatedSeatStatus"}},
        {"isolatedSeatStatus", {}},
        {"controlIsolatedSeat", {"sent:isolatedSeatStatus"}},
        {"clipboardText", {"clipboard.text()"}},
        {"clipboardImage", {"clipboard.image(0, )"}},
        {"hostStats", {}},
        {"clientFeedback", {"stream.bitrate(0)", "stream.bitrateFeedback(send=-1)"}},
        {"lanLinkMetrics", {"stream.lanLinkMetrics"}},
        {"endpointUpdate", {}},
        {"gamepadRumble", {}},
        {"heartbeat", {"sent:heartbeat"}},
    };
    ASSERT_EQ(table.size(), ControlMessage::caseCount);
    startSession();
    authenticate();
    time().advance(1s);
    (void)effects();
    for (size_t index = 0; index < table.size(); ++index) {
        const auto& [name, expected] = table[index];
        SCOPED_TRACE(name);
        ASSERT_EQ(ControlMessage::caseNames[index], name);
        dispatch(defaultCase(index));
        time().advance(1s);
        EXPECT_EQ(effects(), expected);
        EXPECT_FALSE(session->flags().isClosed);
    }
}

TEST_F(ControlDispatcherTest, BeforeAuthenticationOnlyTheHeartbeatIsEchoedYetEveryMessageIsALifeSign) {
    startSession();
    (void)effects();
    for (size_t index = 1; index < ControlMessage::caseCount; ++index) {
        SCOPED_TRACE(ControlMessage::caseNames[index]);
        time().advance(100ms);  // 51 steps stay inside the handshake deadline
        const MonotonicTime now = harness.runtime().clock().monotonicNow();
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

TEST_F(ControlDispatcherTest, ADisplacedSessionTakesNothingAndIsNotStamped) {
    startSession();
    authenticate();
    (void)effects();
    session->notifyReplacedAndClose("iPhone");
    const MonotonicTime stamped = activityTime();
    time().advance(10ms);
    dispatch(ControlMessage::Heartbeat{.timestampUs = 5});
    dispatch(ControlMessage::StartStream{});
    EXPECT_EQ(activityTime(), stamped);
    for (const auto& effect : effects()) {
        EXPECT_NE(effect, "sent:heartbeat");
        EXPECT_NE(effect, "stream.apply");
    }
}

TEST_F(ControlDispatcherTest, UpdateStreamConfigIsLoggedEvenWhenTheGuardDropsIt) {
    SystemLog::ScopedCapture capture;
    startSession();
    StreamConfig config{.mode = CaptureMode::virtualDisplay, .width = 1194, .height = 834};
    dispatch(ControlMessage::UpdateStreamConfig{.config = config});
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"[ROT-H] updateStreamConfig received mode=virtualDisplay 1194x834"});
    EXPECT_FALSE(harness.logged("stream.apply"));
}

TEST_F(ControlDispatcherTest, TwoFeedbacksASecondApartThatWantAKeyframeGiveOne) {
    startSession("203.0.113.7");  // not a local path: the WAN pacer's rate is sampled
    authenticate();
    (void)effects();
    harness.stream->setNextDecision({.bitrateKbps = 9000, .wantsKeyframe = true});
    dispatch(ControlMessage::ClientFeedback{.rttMs = 40, .lossRate = 0.02, .decodeMs = 3, .receivedFps = 60});
    time().advance(1s);
    dispatch(ControlMessage::ClientFeedback{.rttMs = 50, .lossRate = 0.01, .decodeMs = -1, .receivedFps = -1});
    const auto happened = effects();
    EXPECT_EQ(std::ranges::count(happened, "stream.bitrate(9000)"), 2);
    EXPECT_EQ(std::ranges::count(happened, "stream.bitrateFeedback(send=1234)"), 2);
    EXPECT_EQ(std::ranges::count(happened, "stream.requestKeyframe"), 1);
    const auto streaming = session->core().withState([](const SessionState& state) { return state.streaming; });
    EXPECT_EQ(streaming.lastClientRttMs, 50);
    EXPECT_EQ(streaming.lastClientLossRate, 0.01);
    EXPECT_EQ(streaming.lastClientDecodeMs, 3);  // a negative figure keeps the last one
    EXPECT_EQ(streaming.lastClientPresentedFPS, 60);

    time().advance(1s);  // two seconds after the first keyframe
    dispatch(ControlMessage::ClientFeedback{.rttMs = 50});
    EXPECT_EQ(std::ranges::count(effects(), "stream.requestKeyframe"), 1);
}

TEST_F(ControlDispatcherTest, OnTheLanLinkMetricsTakeTheBitrateOverFromFeedback) {
    startSession();
    authenticate();
    session->core().withState([](SessionState& state) { state.streaming.hasReceivedLanLinkMetrics = true; });
    (void)effects();
    dispatch(ControlMessage::ClientFeedback{.rttMs = 7});
    EXPECT_EQ(effects(), std::vector<std::string>{});
    EXPECT_EQ(session->core().withState([](const SessionState& state) { return state.streaming.lastClientRttMs; }), 7);
}

}  // namespace
}  // namespace orvane::testing
