#include <gtest/gtest.h>

#include "support/SessionHarness.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class SessionSnapshotsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::tie(session, peer) = harness.makeTcpSession();
        session->start();
        peer->send(plainFrame(helloMessage()));
        harness.virtualRuntime().runUntilIdle();
        ASSERT_TRUE(session->flags().isAuthenticated);
    }
    std::vector<ControlMessage> sentToClient() { return hostMessages(peer->received()); }

    SessionHarness harness;
    std::shared_ptr<HostSession> session;
    std::shared_ptr<InMemoryStreamPeer> peer;
};

TEST_F(SessionSnapshotsTest, ShowsLossInPercentAndTheNegotiatedSizeBeforeTheFirstFrame) {
    session->core().withState([](SessionState& state) { state.streaming.lastClientLossRate = 0.025; });
    harness.stream->setFigures({.captureFPS = 119.5, .bitrateKbps = 40000, .audioCodec = AudioCodecType::lpcm16});
    const auto snapshot = session->core().snapshots.makeSnapshot();
    EXPECT_DOUBLE_EQ(snapshot.clientLossPct, 2.5);
    EXPECT_EQ(snapshot.activeWidth, 1178);
    EXPECT_EQ(snapshot.activeHeight, 2556);
    EXPECT_EQ(snapshot.activeMode, CaptureMode::virtualMirror);
    EXPECT_EQ(snapshot.clientDeviceName, "iPad Pro");
    EXPECT_EQ(snapshot.activePath, NetworkPathKind::lan);
    EXPECT_DOUBLE_EQ(snapshot.captureFPS, 119.5);
    EXPECT_EQ(snapshot.bitrateKbps, 40000);
    EXPECT_EQ(snapshot.audioCodec, AudioCodecType::lpcm16);

    session->core().withState([](SessionState& state) {
        state.streaming.activePixelWidth = 1024;
        state.streaming.activePixelHeight = 768;
    });
    EXPECT_EQ(session->core().snapshots.makeSnapshot().activeWidth, 1024);
}

TEST_F(SessionSnapshotsTest, NothingIsPublishedAfterClose) {
    int published = 0;
    auto callbacks = HostSessionCallbacks{};
    callbacks.onSnapshotUpdated = [&](const HostSessionSnapshot&) { ++published; };
    session->setCallbacks(callbacks);
    session->core().snapshots.publishSnapshot();
    EXPECT_EQ(published, 1);
    session->close("Server stopped", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    session->core().snapshots.publishSnapshot();
    session->core().snapshots.publishSnapshot();
    EXPECT_EQ(published, 1);
}

TEST_F(SessionSnapshotsTest, AVisualRefreshAsksForAKeyframeOnlyWhileStreaming) {
    session->forceVisualRefresh();
    EXPECT_FALSE(harness.logged("stream.forceKeyframe"));
    session->core().withState([](SessionState& state) { state.isStreaming = true; });
    session->forceVisualRefresh();
    EXPECT_TRUE(harness.logged("stream.forceKeyframe"));
}

TEST_F(SessionSnapshotsTest, OnlyTheGuestsOwnMessagesAreRelayedAndOnlyWhileStreamingTheSeat) {
    const ControlMessage clipboard = ControlMessage::ClipboardText{.text = "hi", .changeCount = 2};
    session->core().snapshots.pushGuestControlIfInIsolatedSeat(clipboard);
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(sentToClient().size(), 1u);  // the welcome alone: not streaming the seat

    session->core().withState(
        [](SessionState& state) { state.streaming.activeConfig.mode = CaptureMode::isolatedSeat; });
    session->core().snapshots.pushGuestControlIfInIsolatedSeat(clipboard);
    session->core().snapshots.pushGuestControlIfInIsolatedSeat(ControlMessage::SessionReplaced{.byDeviceName = "x"});
    harness.virtualRuntime().runUntilIdle();
    const auto sent = sentToClient();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], clipboard);
    EXPECT_TRUE(harness.logged("Dropped a sessionReplaced pushed by the isolated seat's guest"));
}

TEST_F(SessionSnapshotsTest, SeatGeometryIsReappliedOnTheStreamExecutorWithTheSequenceCheckSkipped) {
    session->core().withState([](SessionState& state) {
        state.isStreaming = true;
        state.streaming.activeConfig.mode = CaptureMode::isolatedSeat;
    });
    session->refreshIsolatedSeatCaptureGeometry();
    harness.virtualRuntime().runUntilIdle();
    EXPECT_TRUE(harness.logged("stream.applyCapture(restart=false, seq=0, skip=true)"));
}

TEST_F(SessionSnapshotsTest, EndpointUpdatesAndSeatStatusGoOnlyToALiveSession) {
    session->notifyEndpointUpdate("192.168.1.2", std::nullopt, std::nullopt);
    session->core().snapshots.pushIsolatedSeatStatus({});
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(sentToClient().size(), 3u);
    session->core().withState([](SessionState& state) { state.isDisplaced = true; });
    session->notifyEndpointUpdate("192.168.1.3", std::nullopt, std::nullopt);
    session->core().snapshots.pushIsolatedSeatStatus({});
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(sentToClient().size(), 3u);
}

}  // namespace
}  // namespace orvane::testing
