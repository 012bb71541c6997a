#include "host/stream/StreamSender.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/host/session/support/SessionHarness.h"
#include "tests/host/stream/support/SenderTestSupport.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class SessionMediaLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto [session, peer] = harness.makeTcpSession();
        session_ = session;
        peer_ = peer;
        core().withState([&](SessionState& s) {
            s.isAuthenticated = true;
            s.sessionCrypto = testCrypto();
            s.activePath = NetworkPathKind::lan;
            s.udpConnection = flow;
        });
        harness.stream->streamState().withState([](StreamStateView& s) { s.isStreaming = true; });
        sender = StreamSender::make(core().senderPorts(), {.reencodeLastFrameAsKeyframe = [this] { ++reencodes; },
                                                           .forceKeyframe = [this] { ++forcedKeyframes; }});
    }
    void TearDown() override {
        sender->stopPacers();
        runtime().runUntilIdle();
    }

    VirtualRuntime& runtime() { return harness.virtualRuntime(); }
    SessionCore& core() { return session_->core(); }
    void setPath(NetworkPathKind path) {
        core().withState([&](SessionState& s) { s.activePath = path; });
    }

    static EncodedVideoFrame frame(size_t bytes, bool keyframe, uint8_t seed = 1) {
        return patternedVideoFrame(bytes, keyframe, seed);
    }

    SessionHarness harness;
    std::shared_ptr<RecordingFlow> flow = std::make_shared<RecordingFlow>(harness.virtualRuntime().clock());
    std::shared_ptr<StreamSender> sender;
    int reencodes = 0;
    int forcedKeyframes = 0;

  private:
    std::shared_ptr<HostSession> session_;
    std::shared_ptr<InMemoryStreamPeer> peer_;
};

TEST_F(SessionMediaLinkTest, SteadyStateFramesNeverTakeTheSessionLock) {
    if (!SessionCore::countsStateLockAcquisitions) GTEST_SKIP() << "this build does not count lock acquisitions";
    const auto idrLines = [this] {
        return std::ranges::count_if(harness.log.names(),
                                     [](const std::string& name) { return name.find("[IDR]") != std::string::npos; });
    };
    for (const auto path : {NetworkPathKind::lan, NetworkPathKind::ipv4Punch}) {
        SCOPED_TRACE(toString(path));
        setPath(path);
        const size_t sentBefore = flow->sent().size();
        const auto linesBefore = idrLines();
        const uint64_t before = core().stateLockAcquisitions();
        for (int i = 0; i < 100; ++i) {
            sender->handleEncodedVideoFrame(frame(4000, i % 30 == 0, static_cast<uint8_t>(i)));
            runtime().advance(8ms);
        }
        runtime().advance(1s);
        // Frames take nothing, not even the spaced "[IDR]" log lines of a WAN
        // path: the sender keeps its own state and reads the link the session
        // publishes, and the log callback is read without the lock.
        EXPECT_EQ(core().stateLockAcquisitions() - before, 0u);
        if (path != NetworkPathKind::lan) {
            EXPECT_GT(idrLines() - linesBefore, 0);
        }
        // Every frame went out: at least its data fragments.
        EXPECT_GE(flow->sent().size() - sentBefore, 100u * 4);
    }
}

TEST_F(SessionMediaLinkTest, ExhaustedSequencesCloseTheSessionInsteadOfReusingANonce) {
    sender->withState(
        [](StreamSender::State& s) { s.videoSeq = SealSequenceCounter(SealSequenceCounter::lastUsable - 5); });
    sender->handleEncodedVideoFrame(frame(10 * 1154, true));  // needs 12 sequences
    runtime().advance(100ms);
    EXPECT_TRUE(flow->sent().empty());
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Media sequence space exhausted"}});
    core().withState([](const SessionState& s) { EXPECT_TRUE(s.isClosed); });
}

TEST_F(SessionMediaLinkTest, TheLinkFollowsTheSessionAndAClosedSessionSendsNothing) {
    auto link = core().mediaLink->read();
    EXPECT_TRUE(link->isSending());
    EXPECT_EQ(link->udpTarget, flow);
    EXPECT_EQ(link->crypto->sessionKey(), testCrypto().sessionKey());
    const auto crypto = link->crypto;
    setPath(NetworkPathKind::ipv4Punch);
    harness.stream->streamState().withState([](StreamStateView& s) { s.streaming.lastClientLossRate = 0.25; });
    link = core().mediaLink->read();
    EXPECT_EQ(link->activePath, NetworkPathKind::ipv4Punch);
    EXPECT_EQ(link->lastClientLossRate, 0.25);
    EXPECT_EQ(link->crypto, crypto);  // one shared copy while the key stays
    // A write that changes none of its facts publishes nothing new.
    harness.stream->streamState().withState([](StreamStateView& s) { s.streaming.lastRailFocusUptime += 1; });
    EXPECT_EQ(core().mediaLink->read(), link);

    core().close("gone", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    EXPECT_FALSE(core().mediaLink->read()->isSending());
    sender->handleEncodedVideoFrame(frame(2000, true));
    runtime().advance(100ms);
    EXPECT_TRUE(flow->sent().empty());
}

}  // namespace
}  // namespace orvane::testing
