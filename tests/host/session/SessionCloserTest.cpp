#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <future>
#include <thread>

#include "host/session/SessionCloser.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/FakeLifecycle.h"
#include "support/FakeQueues.h"
#include "support/FakeTransport.h"
#include "support/ScriptedUdpPath.h"
#include "support/SessionHarness.h"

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
// (The stream of the harness's latest session.)
void ownDisplay(SessionHarness& harness, bool mirroring = false) {
    harness.displays->showDisplay(55, 3, mirroring);
    harness.stream->streamState().withState([](StreamStateView& s) {
        s.streaming.createdVirtualDisplayForSession = true;
        s.streaming.ownedVirtualDisplayGeneration = 3;
    });
}

TEST(SessionCloserTest, TheLastReleaseClosesWithDeinitAndTellsNobody) {
    SessionHarness harness;
    auto [session, peer] = harness.makeTcpSession();
    session->start();
    ownDisplay(harness);
    session.reset();
    harness.virtualRuntime().advance(1s);
    EXPECT_TRUE(harness.disconnectList().empty());
    EXPECT_TRUE(peer->isCancelled());
    EXPECT_EQ(countOf(harness.log, "stream.detach"), 1u);
    // The disposal job outlived the session and tore its display down.
    EXPECT_EQ(countOf(harness.log, "displays.destroy(3)"), 1u);
}

// --- The closer on its own: its roles, engines and services are faked, the
// control channel's deadline one line of the event log.

struct CloserRig {
    void make(SessionTransport transport) {
        this->transport = std::make_unique<FakeTransport>(std::move(transport));
        engines.stream->onDispose = [this](WorkspaceCloseRequest request) { disposals.add(std::move(request)); };
        services.physicalMouseFence = std::make_shared<FakeMouseFence>(log);
        services.audioMuteGuard = std::make_shared<FakeMuteGuard>(log);
        services.isolatedSeatManager = seat;
        closer = std::make_unique<SessionCloser>(
            SessionCloser::Parts{.lifecycle = *lifecycle,
                                 .queues = *queues,
                                 .transport = *this->transport,
                                 .engines = engines.engines,
                                 .services = services},
            SessionCloser::Links{.endHandshakeDeadline = [this] { log.add("channel.endDeadline"); }});
        lifecycle->session([this](SessionState& state) {
            state.isAuthenticated = true;
            state.callbacks.onDisconnected = [this](const std::shared_ptr<HostSessionInterface>& owner,
                                                    const std::string& reason) {
                log.add("owner.disconnected(" + owner->sessionID() + ", " + reason + ")");
            };
        });
    }
    void makeTcp() {
        auto [connection, stream] = InMemoryStreamConnection::makePair({.address = "192.168.1.20", .port = 50000});
        peer = stream;
        make(TcpTransport{.connection = connection, .physicalInterfaceResolver = nullptr});
    }
    std::vector<std::string> disconnects() const {
        std::vector<std::string> found;
        for (const auto& name : log.names()) {
            if (name.starts_with("owner.disconnected(")) found.push_back(name);
        }
        return found;
    }
    bool isDisplaced() {
        return lifecycle->session([](const SessionState& state) { return state.isDisplaced; });
    }

    VirtualRuntime runtime;
    EventLog log{runtime.clock()};
    std::shared_ptr<InMemoryStreamPeer> peer;
    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    RecordingEngines engines{log, lifecycle->lifecycleCell, lifecycle->linkCell};
    std::shared_ptr<FakeQueues> queues = FakeQueues::make(runtime, engines.engines);
    std::unique_ptr<FakeTransport> transport;
    SessionServices services;
    const std::shared_ptr<FakeSeatManager> seat = std::make_shared<FakeSeatManager>();
    Recorded<WorkspaceCloseRequest> disposals;
    std::unique_ptr<SessionCloser> closer;
};

class SessionCloserRolesTest : public ::testing::Test, public CloserRig {};

TEST_F(SessionCloserRolesTest, CloseUndoesWhatTheSessionStartedOnceAndTellsTheOwnerLast) {
    makeTcp();
    auto udp = std::make_shared<RecordingUdpFlow>(NetEndpoint{"192.168.1.20", 40000});
    lifecycle->session([&](SessionState& state) { state.udpConnection = udp; });
    engines.stream->streamState().withState([](StreamStateView& s) { s.isStreaming = true; });
    closer->close("Server stopped", VirtualWorkspaceClosePolicy::tearDownImmediately, true);
    closer->close("later", VirtualWorkspaceClosePolicy::preserveForGracePeriod, true);
    runtime.runUntilIdle();
    for (const char* step :
         {"channel.endDeadline", "stream.detach", "fence.clearActivityCallback", "stream.resetMagnet",
          "workspace.removeObservers", "workspace.resetAtClose", "clipboard.stop", "stream.stopCursor",
          "injector.releaseAll", "stream.invalidateEncoders", "mute.streaming(false, session-1)"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(countOf(log, step), 1u);
    }
    EXPECT_EQ(disconnects(), std::vector<std::string>{"owner.disconnected(owner, Server stopped)"});
    EXPECT_EQ(log.names().back(), "owner.disconnected(owner, Server stopped)");
    EXPECT_EQ(seat->viewReleases.load(), 1);
    EXPECT_TRUE(peer->isCancelled());
    EXPECT_TRUE(udp->isCancelled());
    lifecycle->session([](const SessionState& state) {
        EXPECT_TRUE(state.isClosed);
        EXPECT_EQ(state.udpConnection, nullptr);
        EXPECT_FALSE(state.callbacks.onDisconnected);
    });
    engines.stream->streamState().withState([](const StreamStateView& s) {
        EXPECT_FALSE(s.isStreaming);
        EXPECT_EQ(s.streaming.latestStreamConfigSeq, 1u);
    });
    ASSERT_EQ(disposals.all().size(), 1u);
    EXPECT_EQ(disposals.all()[0].sessionID, "session-1");
}

TEST_F(SessionCloserRolesTest, ThePolicyHandedToDisposalFollowsDisplacementAndAnExplicitStop) {
    struct Case {
        const char* name;
        VirtualWorkspaceClosePolicy policy;
        bool displaced;
        bool explicitStop;
        VirtualWorkspaceClosePolicy expected;
    };
    using enum VirtualWorkspaceClosePolicy;
    const std::vector<Case> cases = {
        {"a dropped client keeps its workspace", preserveForGracePeriod, false, false, preserveForGracePeriod},
        {"a client that had stopped does not", preserveForGracePeriod, false, true, tearDownImmediately},
        {"a displaced session hands off whatever it is closed with", tearDownImmediately, true, false,
         handoffToReplacementSession},
        {"a replacement hands off", handoffToReplacementSession, false, true, handoffToReplacementSession},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CloserRig rig;
        rig.makeTcp();
        rig.lifecycle->session([&](SessionState& state) { state.isDisplaced = test.displaced; });
        rig.engines.stream->streamState().withState([&](StreamStateView& s) {
            s.streaming.explicitStopRequested = test.explicitStop;
            s.streaming.createdVirtualDisplayForSession = true;
            s.streaming.ownedVirtualDisplayGeneration = 3;
        });
        rig.closer->close("Client closed TCP connection", test.policy, true);
        const auto disposals = rig.disposals.all();
        ASSERT_EQ(disposals.size(), 1u);
        EXPECT_EQ(disposals[0].policy, test.expected);
        EXPECT_EQ(disposals[0].ownedGeneration, std::optional<uint64_t>(3));
        EXPECT_TRUE(disposals[0].createdDisplay);
        // A successor of the same client keeps the fence following its pointer.
        EXPECT_EQ(countOf(rig.log, "fence.clearActivityCallback"),
                  test.expected == handoffToReplacementSession ? 0u : 1u);
    }
}

TEST_F(SessionCloserRolesTest, WithoutNotifyingTheOwnerIsNotTold) {
    makeTcp();
    closer->close(std::string(SessionCloser::deinitReason), VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    runtime.runUntilIdle();
    EXPECT_TRUE(disconnects().empty());
    EXPECT_EQ(disposals.all().size(), 1u);
}

// --- Replacement.

// How long each transport's replaced client gets to read its notice (TCP:
// when the send never completes).
TEST_F(SessionCloserRolesTest, EachTransportsReplacedClientIsClosedAfterItsDelay) {
    struct Case {
        const char* name;
        std::function<void(CloserRig&)> make;
        std::chrono::milliseconds delay;
    };
    const std::vector<Case> cases = {
        {"USB", [](CloserRig& rig) { rig.make(UsbTransport{.channel = std::make_shared<FakeUSBChannel>()}); }, 50ms},
        {"single UDP",
         [](CloserRig& rig) {
             auto rudp = RUDPSession::create(rig.runtime);
             rudp->onSendRUDPPayload = [](ByteView, bool) {};
             rudp->start();
             rig.make(SingleUDPTransport{.rawSend = [](ByteView) { return true; }, .rudp = rudp});
         },
         120ms},
        {"TCP", [](CloserRig& rig) { rig.makeTcp(); }, 220ms},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CloserRig rig;
        test.make(rig);
        rig.closer->notifyReplacedAndClose("iPhone");
        EXPECT_TRUE(rig.isDisplaced());
        rig.runtime.advance(test.delay - 1ms);
        EXPECT_TRUE(rig.disconnects().empty());
        EXPECT_EQ(countOf(rig.log, "stream.stopCapture"), 1u);
        rig.runtime.advance(1ms);
        EXPECT_EQ(rig.disconnects(), std::vector<std::string>{"owner.disconnected(owner, Replaced by iPhone)"});
        ASSERT_EQ(rig.disposals.all().size(), 1u);
        EXPECT_EQ(rig.disposals.all()[0].policy, VirtualWorkspaceClosePolicy::handoffToReplacementSession);
    }
}

TEST_F(SessionCloserRolesTest, AReplacedUSBClientGetsItsNoticeAsAControlFrame) {
    auto channel = std::make_shared<FakeUSBChannel>();
    make(UsbTransport{.channel = channel});
    closer->notifyReplacedAndClose("iPhone");
    const auto frames = channel->writtenFrames();
    ASSERT_FALSE(frames.empty());
    auto notice = USBControlFraming::decodeControlPayloadLenient(frames.front().payload);
    ASSERT_TRUE(notice && *notice);
    EXPECT_EQ(**notice, ControlMessage(ControlMessage::SessionReplaced{.byDeviceName = "iPhone"}));
}

TEST_F(SessionCloserRolesTest, AReplacedTCPClientIsClosedFortyMillisecondsAfterItsNoticeWasSent) {
    makeTcp();
    closer->notifyReplacedAndClose("iPhone");
    runtime.runUntilIdle();
    const auto frames = transport->tcpFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hostMessages(frames[0]),
              std::vector<ControlMessage>{ControlMessage::SessionReplaced{.byDeviceName = "iPhone"}});
    runtime.advance(10ms);
    transport->completeTCPSends();
    runtime.advance(39ms);
    EXPECT_TRUE(disconnects().empty());
    runtime.advance(1ms);
    EXPECT_EQ(disconnects(), std::vector<std::string>{"owner.disconnected(owner, Replaced by iPhone)"});
}

TEST_F(SessionCloserRolesTest, AReplacementNoticeThatCannotBeBuiltClosesAtOnce) {
    makeTcp();
    transport->framesEncode = false;
    closer->notifyReplacedAndClose("iPhone");
    runtime.runUntilIdle();
    EXPECT_EQ(disconnects(), std::vector<std::string>{"owner.disconnected(owner, Replaced by iPhone)"});
    EXPECT_TRUE(transport->tcpFrames().empty());
}

// A session already closed or displaced ignores a replacement.
TEST_F(SessionCloserRolesTest, AReplacementOfAClosedSessionDoesNothing) {
    makeTcp();
    closer->close("Server stopped", VirtualWorkspaceClosePolicy::tearDownImmediately, true);
    const size_t before = log.names().size();
    closer->notifyReplacedAndClose("iPhone");
    runtime.advance(1s);
    EXPECT_EQ(log.names().size(), before);
}

}  // namespace
}  // namespace orvane::testing
