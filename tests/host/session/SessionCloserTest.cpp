#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <future>
#include <thread>

#include "platform/runtime/ThreadRuntime.h"
#include "support/SessionHarness.h"
#include "support/StalledConnection.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

size_t countOf(const EventLog& log, std::string_view what) {
    const auto names = log.names();
    return static_cast<size_t>(std::count(names.begin(), names.end(), what));
}

TEST(SessionCloserTest, SixteenThreadsClosingAtOnceRunOneBodyAndNotifyOnce) {
    ThreadRuntime runtime;
    SessionHarness harness(&runtime);
    auto [session, peer] = harness.makeTcpSession();
    session->start();
    std::barrier start(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            session->close(fmt::format("reason {}", i), VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
        });
    }
    for (auto& thread : threads) thread.join();
    const auto disconnects = harness.disconnectList();
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_TRUE(disconnects[0].reason.starts_with("reason ")) << disconnects[0].reason;
    EXPECT_EQ(countOf(harness.log, "stream.detach"), 1u);
    session->close("later", VirtualWorkspaceClosePolicy::tearDownImmediately, true);
    EXPECT_EQ(harness.disconnectList(), disconnects);
    EXPECT_TRUE(peer->isCancelled());
    // The workspace disposal the close queued runs on the executor's own
    // thread and reports to the harness's fakes: it must be done before the
    // harness goes away.
    std::promise<void> drained;
    session->core().streamExecutor->enqueue([&drained](JobContext&) { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(30s), std::future_status::ready);
}

// A session that owns virtual display 55 of generation 3.
void ownDisplay(SessionHarness& harness, HostSession& session, bool mirroring = false) {
    harness.displays->showDisplay(55, 3, mirroring);
    session.core().withState([](SessionState& state) {
        state.streaming.createdVirtualDisplayForSession = true;
        state.streaming.ownedVirtualDisplayGeneration = 3;
    });
}

TEST(SessionCloserTest, AStopThenADroppedConnectionTearsTheDisplayDownAtOnce) {
    SessionHarness harness;
    auto [session, peer] = harness.makeTcpSession();
    session->start();
    harness.virtualRuntime().runUntilIdle();
    ownDisplay(harness, *session);
    session->core().withState([](SessionState& state) { state.streaming.explicitStopRequested = true; });
    peer->closeSending();
    harness.virtualRuntime().advance(1s);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Client closed TCP connection"}});
    EXPECT_EQ(countOf(harness.log, "displays.destroy(3)"), 1u);
    EXPECT_FALSE(harness.logged("grace("));
}

TEST(SessionCloserTest, ADisplacedSessionHandsOffWhateverPolicyItIsClosedWith) {
    SessionHarness harness;
    auto [session, peer] = harness.makeTcpSession();
    session->start();
    ownDisplay(harness, *session);
    session->core().withState([](SessionState& state) { state.isDisplaced = true; });
    session->close("Disconnected by host", VirtualWorkspaceClosePolicy::tearDownImmediately, true);
    harness.virtualRuntime().advance(1s);
    EXPECT_FALSE(harness.logged("fence."));
    EXPECT_FALSE(harness.logged("displays."));
    EXPECT_FALSE(harness.logged("catalog."));
    EXPECT_EQ(harness.disconnectList().size(), 1u);
}

TEST(SessionCloserTest, TheLastReleaseClosesWithDeinitAndTellsNobody) {
    SessionHarness harness;
    auto [session, peer] = harness.makeTcpSession();
    session->start();
    ownDisplay(harness, *session);
    session.reset();
    harness.virtualRuntime().advance(1s);
    EXPECT_TRUE(harness.disconnectList().empty());
    EXPECT_TRUE(peer->isCancelled());
    EXPECT_EQ(countOf(harness.log, "stream.detach"), 1u);
    // The disposal job outlived the session and tore its display down.
    EXPECT_EQ(countOf(harness.log, "displays.destroy(3)"), 1u);
}

TEST(SessionCloserTest, CloseUndoesWhatTheSessionStarted) {
    SessionHarness harness;
    auto [session, peer] = harness.makeTcpSession();
    session->start();
    session->core().withState([](SessionState& state) { state.streaming.railEngineListenerToken = "token-1"; });
    session->close("Server stopped", VirtualWorkspaceClosePolicy::tearDownImmediately, true);
    harness.virtualRuntime().runUntilIdle();
    for (const char* step :
         {"stream.detach", "fence.clearActivityCallback", "stream.resetMagnet", "workspace.removeObservers",
          "clipboard.stop", "stream.stopCursor", "injector.releaseAll", "stream.invalidateEncoders"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(countOf(harness.log, step), 1u);
    }
    EXPECT_EQ(harness.windowRail->removed(), std::vector<std::string>{"token-1"});
    EXPECT_EQ(harness.seat->viewReleases.load(), 1);
    EXPECT_TRUE(harness.logged("mute.streaming(false, " + session->sessionID() + ")"));
    EXPECT_EQ(
        session->core().withState([](const SessionState& state) { return state.streaming.latestStreamConfigSeq; }), 1u);
}

// --- Replacement.

TEST(SessionCloserTest, AReplacedUSBClientIsClosedFiftyMillisecondsAfterItsNotice) {
    SessionHarness harness;
    auto channel = std::make_shared<FakeUSBChannel>();
    auto session = harness.makeUSBSession(channel);
    session->startUSB(jsonBytes(helloMessage()));
    harness.virtualRuntime().runUntilIdle();
    session->notifyReplacedAndClose("iPhone");
    harness.virtualRuntime().advance(49ms);
    EXPECT_TRUE(harness.disconnectList().empty());
    EXPECT_TRUE(session->flags().isDisplaced);
    harness.virtualRuntime().advance(1ms);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Replaced by iPhone"}});
    const auto frames = channel->writtenFrames();
    ASSERT_FALSE(frames.empty());
    auto notice = USBControlFraming::decodeControlPayloadLenient(frames.back().payload);
    ASSERT_TRUE(notice && *notice);
    EXPECT_EQ(**notice, ControlMessage(ControlMessage::SessionReplaced{.byDeviceName = "iPhone"}));
}

TEST(SessionCloserTest, AReplacedSingleUDPClientIsClosedAfterAHundredTwentyMilliseconds) {
    SessionHarness harness;
    auto session = harness.makeSingleUDPSession();
    session->start();
    session->notifyReplacedAndClose("iPhone");
    harness.virtualRuntime().advance(119ms);
    EXPECT_TRUE(harness.disconnectList().empty());
    harness.virtualRuntime().advance(1ms);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Replaced by iPhone"}});
}

TEST(SessionCloserTest, AReplacedTCPClientGetsASealedNoticeAndIsClosedFortyMillisecondsAfterTheSend) {
    SessionHarness harness;
    harness.sealOnHello = true;
    auto [session, peer] = harness.makeTcpSession();
    session->start();
    peer->send(plainFrame(helloMessage()));
    harness.virtualRuntime().runUntilIdle();
    session->notifyReplacedAndClose("iPhone");
    harness.virtualRuntime().advance(39ms);
    EXPECT_TRUE(harness.disconnectList().empty());
    harness.virtualRuntime().advance(1ms);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Replaced by iPhone"}});
    const auto crypto = testCrypto();
    const auto messages = hostMessages(peer->received(), &crypto);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], ControlMessage(ControlMessage::SessionReplaced{.byDeviceName = "iPhone"}));
    // The plain welcome alone is readable without the key.
    EXPECT_EQ(hostMessages(peer->received()).size(), 1u);
}

TEST(SessionCloserTest, AReplacedTCPClientWhoseSendNeverCompletesIsClosedAfterTwoHundredTwentyMilliseconds) {
    SessionHarness harness;
    auto session = std::static_pointer_cast<HostSession>(
        harness.factory().makeControlSession(std::make_shared<StalledConnection>(), harness.context(), nullptr));
    harness.install(*session);
    session->start();
    session->notifyReplacedAndClose("iPhone");
    harness.virtualRuntime().advance(219ms);
    EXPECT_TRUE(harness.disconnectList().empty());
    harness.virtualRuntime().advance(1ms);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Replaced by iPhone"}});
}

}  // namespace
}  // namespace orvane::testing
