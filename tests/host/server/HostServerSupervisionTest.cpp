// Sessions under the server: one active at a time, the owner's state and
// telemetry, and the quiet end of sessions that never became active.

#include <gtest/gtest.h>

#include "support/VirtualServer.h"

namespace orvane {
namespace {

using testing::FakeHostSession;
using testing::VirtualServerTest;
using State = HostServerState;
using namespace std::chrono_literals;

class HostServerSupervisionTest : public VirtualServerTest {
  protected:
    void SetUp() override {
        VirtualServerTest::SetUp();
        openDoors();
    }

    bool logged(std::string_view line) {
        auto lines = harness.take(harness.logLines);
        bool found = std::find(lines.begin(), lines.end(), line) != lines.end();
        return found;
    }
};

TEST_F(HostServerSupervisionTest, TheOwnerSeesEachStateOnceAsAClientConnectsStreamsAndLeaves) {
    auto session = connectClient();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->starts, 1);
    session->authenticate("iPad");
    runtime.runUntilIdle();
    EXPECT_EQ(debug().activeSession, session);
    EXPECT_EQ(harness.activity->activeReasons(),
              std::vector<std::string>{"Orvane ultra-low-latency 120Hz remote display streaming"});
    for (bool streaming : {false, true, true, false, false}) {
        session->setStreaming(streaming);
        session->publishSnapshot();
    }
    runtime.runUntilIdle();
    EXPECT_EQ(harness.telemetry.size(), 5u);
    session->close("Client closed", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    runtime.runUntilIdle();

    EXPECT_EQ(harness.take(harness.states),
              (std::vector<State>{State::listening(), State::connected("iPad", NetworkPathKind::lan),
                                  State::streaming("iPad", NetworkPathKind::lan),
                                  State::connected("iPad", NetworkPathKind::lan), State::listening()}));
    const auto lines = harness.take(harness.logLines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "设备已认证连接: iPad (LAN 局域网)"), lines.end());
    EXPECT_EQ(lines.back(), "客户端已断开: Client closed (iPad)");
    EXPECT_EQ(harness.telemetry.back(), HostSessionSnapshot::idle());
    EXPECT_TRUE(harness.activity->activeReasons().empty());
    EXPECT_EQ(harness.events.names(), std::vector<std::string>{"mute.restore"});
    EXPECT_EQ(harness.nightShift->pollingHistory().back(), false);
    EXPECT_FALSE(debug().activeSession);
}

TEST_F(HostServerSupervisionTest, TheSameDeviceComingBackTakesTheOldSessionsWorkspaceWithoutBeingReplaced) {
    auto old = connectClient();
    old->authenticate("iPad");
    runtime.runUntilIdle();
    auto returning = connectClient();
    returning->authenticate("iPad");
    runtime.runUntilIdle();

    EXPECT_EQ(old->closeHistory(),
              (std::vector<FakeHostSession::Close>{{"Same device reconnected (background resume)",
                                                    VirtualWorkspaceClosePolicy::handoffToReplacementSession, true}}));
    EXPECT_TRUE(old->replacedBy.empty()) << "no sessionReplaced for the same device";
    EXPECT_TRUE(logged("同一设备重新握手（后台恢复）：原子接管旧会话，保留虚拟屏与已开 App。"));
    EXPECT_EQ(debug().activeSession, returning);
    EXPECT_EQ(harness.take(harness.states),
              (std::vector<State>{State::listening(), State::connected("iPad", NetworkPathKind::lan)}))
        << "the old session's end is not the active session's end";
    EXPECT_TRUE(harness.events.names().empty()) << "no audio restore either";
}

TEST_F(HostServerSupervisionTest, AnotherDeviceReplacesTheActiveOne) {
    auto first = connectClient();
    first->authenticate("iPad");
    auto second = connectClient();
    second->authenticate("iPhone", NetworkPathKind::tailscale);
    runtime.runUntilIdle();
    EXPECT_EQ(first->replacedBy, std::vector<std::string>{"iPhone"});
    ASSERT_EQ(first->closeHistory().size(), 1u);
    EXPECT_EQ(first->closeHistory()[0].reason, "Replaced by iPhone");
    EXPECT_TRUE(logged("客户端已被取代: iPad → iPhone"));
    EXPECT_EQ(harness.take(harness.states).back(), State::connected("iPhone", NetworkPathKind::tailscale));
}

TEST_F(HostServerSupervisionTest, SnapshotsOfOtherSessionsOrWithoutADeviceNameReportNoState) {
    auto active = connectClient();
    active->authenticate("iPad");
    auto pending = connectClient();
    runtime.runUntilIdle();
    harness.take(harness.states);
    harness.take(harness.telemetry);

    pending->setStreaming(true);
    pending->publishSnapshot();
    EXPECT_TRUE(harness.take(harness.telemetry).empty()) << "not the active session";

    // The active session before its name is known: telemetry, no state.
    auto fresh = connectClient();
    HostSessionCallbacks callbacks = fresh->installedCallbacks();
    callbacks.onPrepareTakeover(fresh, "", NetworkPathKind::lan);
    fresh->setStreaming(true);
    fresh->publishSnapshot();
    runtime.runUntilIdle();
    EXPECT_EQ(harness.take(harness.telemetry).size(), 1u);
    EXPECT_TRUE(harness.take(harness.states).empty());
}

TEST_F(HostServerSupervisionTest, APendingSessionEndsQuietlyButStillLeadsToTheGraceCheck) {
    harness.displays->showDisplay(5, 3, false);
    auto pending = connectClient();
    harness.take(harness.logLines);
    pending->close("TCP handshake timeout", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    runtime.runUntilIdle();
    EXPECT_TRUE(harness.take(harness.logLines).empty());
    EXPECT_EQ(harness.take(harness.states), std::vector<State>{State::listening()});
    EXPECT_TRUE(harness.events.names().empty()) << "no audio restore";
    EXPECT_TRUE(debug().graceTimerArmed);
    EXPECT_EQ(debug().graceGeneration, 3u);
    EXPECT_TRUE(debug().pendingSessionOrder.empty());
}

// Freed memory goes back once the teardown of the last session that ended
// had its time, and never under a client that is active by then.
TEST_F(HostServerSupervisionTest, FreedMemoryGoesBackOnceAfterTheLastEndAndNeverUnderAnActiveClient) {
    auto first = connectClient();
    first->authenticate("iPad");
    auto pending = connectClient("::ffff:192.168.1.51");
    runtime.runUntilIdle();
    first->close("Client closed", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    runtime.runUntilIdle();
    runtime.advance(2s);
    pending->close("TCP handshake timeout", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    runtime.runUntilIdle();
    runtime.advance(2999ms);
    EXPECT_EQ(harness.memoryReturns, 0);
    runtime.advance(1ms);
    EXPECT_EQ(harness.memoryReturns, 1);

    auto active = connectClient();
    active->authenticate("iPhone");
    auto refused = connectClient("::ffff:192.168.1.52");
    refused->close("TCP handshake timeout", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    runtime.runUntilIdle();
    runtime.advance(10s);
    EXPECT_EQ(harness.memoryReturns, 1);
}

TEST_F(HostServerSupervisionTest, HandshakeNoncesAreClaimedOnceAndLogLinesReachTheOwner) {
    auto session = connectClient();
    const auto callbacks = session->installedCallbacks();
    const Bytes nonce(16, 0x5A);
    EXPECT_TRUE(callbacks.onValidateHandshakeNonce(nonce, std::nullopt));
    EXPECT_FALSE(callbacks.onValidateHandshakeNonce(nonce, std::nullopt)) << "a replayed hello";
    EXPECT_FALSE(callbacks.onValidateHandshakeNonce(Bytes(15, 1), std::nullopt)) << "too short";
    callbacks.onLog("a session line");
    EXPECT_TRUE(logged("a session line"));

    const auto weakServer = std::weak_ptr(server);
    onServer([&] { server->closeDoors(); });
    server.reset();
    runtime.runUntilIdle();
    EXPECT_TRUE(weakServer.expired());
    EXPECT_FALSE(callbacks.onValidateHandshakeNonce(Bytes(16, 0x11), std::nullopt))
        << "a released server answers false";
}

TEST_F(HostServerSupervisionTest, ANonceStoreThatCannotSaveSaysSoOnceAndVouchesOnlyForNewHellos) {
    // A folder where the store's file goes: every save fails alike.
    std::filesystem::create_directories(harness.folders.dataFolder() / "handshake_nonces.json" / "in-the-way");
    // Stamped: an unstamped hello could not pass the gate while saving fails.
    auto session = connectClient("::ffff:192.168.1.50", runtime.clock().wallMs());
    ASSERT_TRUE(session);
    const auto validate = session->installedCallbacks().onValidateHandshakeNonce;
    const int64_t now = runtime.clock().wallMs();
    EXPECT_TRUE(validate(Bytes(16, 1), now));
    EXPECT_FALSE(validate(Bytes(16, 2), now - 1)) << "stamped before the server started";
    EXPECT_FALSE(validate(Bytes(16, 3), std::nullopt)) << "unstamped";
    const auto lines = harness.take(harness.logLines);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("nonce store not saved") != line.npos; }),
              1);
}

TEST_F(HostServerSupervisionTest, NewSessionsGetTheIdentityAndThePhysicalInterfaces) {
    network.setPath(NetworkPath::from({{"utun0", 9, InterfaceType::other}, {"eth0", 2, InterfaceType::wiredEthernet}}));
    runtime.runUntilIdle();
    network.setPath(NetworkPath::from({{"wlan0", 3, InterfaceType::wifi}}));
    runtime.runUntilIdle();
    connectClient();
    const auto context = harness.sessions->contexts().back();
    EXPECT_EQ(context.hostName, "Studio");
    EXPECT_EQ(context.secretKeyBase64.size(), 44u);
    const auto resolve = harness.sessions->resolver(0);
    EXPECT_EQ(resolve("eth0"), (NetworkInterface{"eth0", 2, InterfaceType::wiredEthernet})) << "kept after it went";
    EXPECT_EQ(resolve("wlan0"), (NetworkInterface{"wlan0", 3, InterfaceType::wifi}));
    EXPECT_FALSE(resolve("utun0"));
}

TEST_F(HostServerSupervisionTest, TheNightShiftFilterAndTheSeatReachTheActiveSession) {
    auto session = connectClient();
    session->authenticate("iPad");
    runtime.runUntilIdle();
    harness.nightShift->onStateChanged({.syncEnabled = true, .isNightShiftActive = true, .strength = 0.5});
    EXPECT_EQ(session->visualRefreshes, 1);

    auto seat = std::make_shared<testing::FakeSeatManager>();
    server->attachIsolatedSeatManager(seat);
    EXPECT_EQ(server->isolatedSeatManager(), seat);
    const ControlMessage guestClipboard = ControlMessage::ClipboardText{.text = "from the guest", .changeCount = 1};
    seat->onGuestPushControl(guestClipboard);
    EXPECT_TRUE(session->sentMessages().empty()) << "not streaming the seat";
    session->seatStreamActive = true;
    seat->onGuestPushControl(guestClipboard);
    seat->onGuestPushControl(ControlMessage::PauseStream{});  // not the guest's to send
    seat->onCaptureGeometryChanged();
    EXPECT_EQ(session->sentMessages(), std::vector<ControlMessage>{guestClipboard});
    EXPECT_EQ(session->seatGeometryRefreshes, 1);

    IsolatedSeatStatus status;
    status.state = IsolatedSeatState::running;
    server->broadcastIsolatedSeatStatus(status);
    EXPECT_EQ(session->sentMessages().back(), ControlMessage(ControlMessage::IsolatedSeatStatus{status}));
    auto replacer = connectClient();
    replacer->authenticate("iPhone");
    runtime.runUntilIdle();
    const size_t sentToOld = session->sentMessages().size();
    server->broadcastIsolatedSeatStatus(status);
    EXPECT_EQ(session->sentMessages().size(), sentToOld) << "displaced";
    EXPECT_EQ(replacer->sentMessages().size(), 1u);
}

}  // namespace
}  // namespace orvane
