#include <gtest/gtest.h>

#include "host/session/SessionSnapshots.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FakeControlSender.h"
#include "support/FakeLifecycle.h"
#include "support/FakeQueues.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// The snapshots on their own: only their roles and engines are faked. The session is an
// authenticated iPad Pro on the LAN that negotiated a 1178x2556 mirror.
class SessionSnapshotsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lifecycle->session([](SessionState& state) {
            state.isAuthenticated = true;
            state.clientDeviceName = "iPad Pro";
            state.activePath = NetworkPathKind::lan;
        });
        stream([](StreamStateView& s) {
            s.streaming.activeConfig = StreamConfig{.mode = CaptureMode::virtualMirror, .width = 1178, .height = 2556};
        });
    }
    // A step on the stream's record.
    void stream(const std::function<void(StreamStateView&)>& step) { engines.stream->streamState().withState(step); }
    bool logged(std::string_view event) const {
        const auto names = log.names();
        return std::ranges::find(names, event) != names.end();
    }

    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    RecordingEngines engines{log, lifecycle->lifecycleCell, lifecycle->linkCell};
    FakeControlSender control;
    std::shared_ptr<FakeQueues> queues = FakeQueues::make(runtime, engines.engines);
    SessionSnapshots snapshots{
        {.lifecycle = *lifecycle, .control = control, .queues = *queues, .engines = engines.engines}};
};

TEST_F(SessionSnapshotsTest, ShowsLossInPercentAndTheNegotiatedSizeBeforeTheFirstFrame) {
    stream([](StreamStateView& s) { s.streaming.lastClientLossRate = 0.025; });
    engines.stream->setFigures({.captureFPS = 119.5, .bitrateKbps = 40000, .audioCodec = AudioCodecType::lpcm16});
    const auto snapshot = snapshots.makeSnapshot();
    EXPECT_DOUBLE_EQ(snapshot.clientLossPct, 2.5);
    EXPECT_EQ(snapshot.activeWidth, 1178);
    EXPECT_EQ(snapshot.activeHeight, 2556);
    EXPECT_EQ(snapshot.activeMode, CaptureMode::virtualMirror);
    EXPECT_EQ(snapshot.clientDeviceName, "iPad Pro");
    EXPECT_EQ(snapshot.activePath, NetworkPathKind::lan);
    EXPECT_DOUBLE_EQ(snapshot.captureFPS, 119.5);
    EXPECT_EQ(snapshot.bitrateKbps, 40000);
    EXPECT_EQ(snapshot.audioCodec, AudioCodecType::lpcm16);

    stream([](StreamStateView& s) {
        s.streaming.activePixelWidth = 1024;
        s.streaming.activePixelHeight = 768;
    });
    EXPECT_EQ(snapshots.makeSnapshot().activeWidth, 1024);
}

TEST_F(SessionSnapshotsTest, NothingIsPublishedAfterClose) {
    int published = 0;
    lifecycle->session([&](SessionState& state) {
        state.callbacks.onSnapshotUpdated = [&](const HostSessionSnapshot&) { ++published; };
    });
    snapshots.publishSnapshot();
    EXPECT_EQ(published, 1);
    lifecycle->session([](SessionState& state) { state.isClosed = true; });
    snapshots.publishSnapshot();
    snapshots.publishSnapshot();
    EXPECT_EQ(published, 1);
}

TEST_F(SessionSnapshotsTest, AVisualRefreshAsksForAKeyframeOnlyWhileStreaming) {
    snapshots.forceVisualRefresh();
    EXPECT_FALSE(logged("stream.forceKeyframe"));
    stream([](StreamStateView& s) { s.isStreaming = true; });
    snapshots.forceVisualRefresh();
    EXPECT_TRUE(logged("stream.forceKeyframe"));
}

TEST_F(SessionSnapshotsTest, OnlyTheGuestsOwnMessagesAreRelayedAndOnlyWhileStreamingTheSeat) {
    const ControlMessage clipboard = ControlMessage::ClipboardText{.text = "hi", .changeCount = 2};
    snapshots.pushGuestControlIfInIsolatedSeat(clipboard);
    EXPECT_TRUE(control.sent().empty()) << "not streaming the seat";

    stream([](StreamStateView& s) { s.streaming.activeConfig.mode = CaptureMode::isolatedSeat; });
    snapshots.pushGuestControlIfInIsolatedSeat(clipboard);
    snapshots.pushGuestControlIfInIsolatedSeat(ControlMessage::SessionReplaced{.byDeviceName = "x"});
    EXPECT_EQ(control.sent(), std::vector<ControlMessage>{clipboard});
    EXPECT_EQ(lifecycle->logLines(),
              std::vector<std::string>{
                  "Dropped a sessionReplaced pushed by the isolated seat's guest: not a message a guest may relay"});
}

TEST_F(SessionSnapshotsTest, SeatGeometryIsReappliedOnTheStreamExecutorWithTheSequenceCheckSkipped) {
    snapshots.refreshIsolatedSeatCaptureGeometry();
    runtime.runUntilIdle();
    EXPECT_FALSE(logged("stream.applyCapture(restart=false, seq=0, skip=true)")) << "not streaming the seat";
    stream([](StreamStateView& s) {
        s.isStreaming = true;
        s.streaming.activeConfig.mode = CaptureMode::isolatedSeat;
    });
    snapshots.refreshIsolatedSeatCaptureGeometry();
    runtime.runUntilIdle();
    EXPECT_TRUE(logged("stream.applyCapture(restart=false, seq=0, skip=true)"));
}

TEST_F(SessionSnapshotsTest, SeatStatusGoesOnlyToALiveSession) {
    snapshots.pushIsolatedSeatStatus({});
    EXPECT_EQ(control.sent().size(), 1u);
    lifecycle->session([](SessionState& state) { state.isDisplaced = true; });
    snapshots.pushIsolatedSeatStatus({});
    EXPECT_EQ(control.sent().size(), 1u);
}

// The session's faces of the same: endpoint updates and seat status reach
// only a live session's client.
TEST(SessionSnapshotsThroughTheSessionTest, EndpointUpdatesAndSeatStatusGoOnlyToALiveSession) {
    SessionHarness harness;
    auto [session, peer] = harness.makeTcpSession();
    session->start();
    peer->send(plainFrame(helloMessage()));
    harness.virtualRuntime().runUntilIdle();
    ASSERT_TRUE(session->flags().isAuthenticated);
    session->notifyEndpointUpdate("192.168.1.2", std::nullopt, std::nullopt);
    session->core().snapshots.pushIsolatedSeatStatus({});
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(hostMessages(peer->received()).size(), 3u);
    session->core().withState([](SessionState& state) { state.isDisplaced = true; });
    session->notifyEndpointUpdate("192.168.1.3", std::nullopt, std::nullopt);
    session->core().snapshots.pushIsolatedSeatStatus({});
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(hostMessages(peer->received()).size(), 3u);
}

}  // namespace
}  // namespace orvane::testing
