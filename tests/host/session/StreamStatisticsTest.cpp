#include "host/stream/StreamStatistics.h"

#include <gtest/gtest.h>

#include "host/stream/StreamSender.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A live session with its sender, its statistics and, once started, a stats
// timer made as activation makes it.
class StatisticsRig {
  public:
    StatisticsRig(SessionHarness& harness, NetworkPathKind path, bool streaming) : harness_(harness) {
        std::tie(session_, peer_) = harness.makeTcpSession();
        session_->start();
        peer_->send(plainFrame(helloMessage()));
        harness.virtualRuntime().runUntilIdle();
        core().withState([&](SessionState& state) {
            state.activePath = path;
            state.isStreaming = streaming;
        });
        sender = StreamSender::make(core().senderPorts(),
                                    {.reencodeLastFrameAsKeyframe = nullptr, .forceKeyframe = [this] { ++keyframes; }});
        statistics = std::make_unique<StreamStatistics>(
            core().streamPort, *sender,
            StreamStatistics::Hooks{
                .encoderDroppedFrames = [] { return int64_t{7}; },
                .updateEncoderBitrate = [this](int64_t kbps) { encoderBitrates.push_back(kbps); },
                .reconcileFocusWithFrontmostApp = [&harness] { harness.log.add("focus.reconcile"); },
            });
    }
    ~StatisticsRig() {
        if (timer_) timer_->cancel();
        sender->stopPacers();
        harness_.virtualRuntime().runUntilIdle();
    }

    void startTimer() {
        timer_ = harness_.runtime().makeTimer(core().queues.control);
        timer_->setHandler([this] { statistics->statsTimerTick(); });
        timer_->schedule(SessionActivation::statsInterval, SessionActivation::statsInterval,
                         SessionActivation::statsLeeway);
        core().withState([&](SessionState& state) { state.streaming.statsTimer = timer_; });  // close cancels it
        startNs_ = std::chrono::nanoseconds(harness_.runtime().clock().monotonicNs());
    }
    // Whole seconds since the timer started at which `prefix` was logged.
    std::vector<int64_t> secondsOf(std::string_view prefix) const {
        std::vector<int64_t> seconds;
        for (const auto& event : harness_.log.events()) {
            if (event.what.starts_with(prefix)) {
                seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(event.at - startNs_).count());
            }
        }
        return seconds;
    }
    std::vector<ControlMessage::HostStats> hostStats() const {
        std::vector<ControlMessage::HostStats> stats;
        for (const auto& message : hostMessages(peer_->received())) {
            if (const auto* s = message.get<ControlMessage::HostStats>()) stats.push_back(*s);
        }
        return stats;
    }
    SessionCore& core() { return session_->core(); }
    void report(const LanLinkMetrics& metrics) { statistics->handleLanLinkMetrics(metrics); }

    std::shared_ptr<StreamSender> sender;
    std::unique_ptr<StreamStatistics> statistics;
    int keyframes = 0;
    std::vector<int64_t> encoderBitrates;

  private:
    SessionHarness& harness_;
    std::shared_ptr<HostSession> session_;
    std::shared_ptr<InMemoryStreamPeer> peer_;
    std::shared_ptr<TimerSource> timer_;
    std::chrono::nanoseconds startNs_{};
};

LanLinkMetrics cleanReport(double frameDrop = 0) {
    return {.effectiveFrameDropRate = frameDrop,
            .rttP90Ms = 4,
            .rttBaselineP10Ms = 3,
            .jitterP90Ms = 1,
            .metricsValid = true};
}

TEST(StreamStatisticsTest, TheLanPacerRateFollowsTheWireBudget) {
    struct Case {
        int budgetKbps;
        double pFrameFec;
        int64_t rateKbps;
    };
    const Case cases[] = {
        {50000, 0.1, 80000},  {50000, 0, 110000},     // the budget scaled, raised to the floor
        {999, 0.1, 65000},    {999, 0, 110000},       // no usable budget: the floor alone
        {1000, 0.1, 65000},   {60000, 0, 132000},     //
        {80000, 0.1, 128000}, {100000, 0.1, 150000},  // the cap
        {200000, 0, 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.budgetKbps << " kbps, parity " << c.pFrameFec);
        EXPECT_EQ(
            StreamStatistics::lanPacerRateKbps({.totalWireBudgetKbps = c.budgetKbps, .pFrameFecRatio = c.pFrameFec}),
            c.rateKbps);
    }
}

TEST(StreamStatisticsTest, ALocalReportSetsThePacerTheEncoderAndTheFlag) {
    // A controller held at 50000 kbps: a small frame drop turns P-frame
    // parity on, a clean report leaves it off.
    struct Case {
        double frameDrop;
        double pacerRateBps;
    };
    for (const Case& c : {Case{0.005, 80'000'000}, Case{0, 110'000'000}}) {
        SCOPED_TRACE(c.frameDrop);
        SessionHarness harness;
        StatisticsRig rig(harness, NetworkPathKind::lan, true);
        rig.sender->setAbrController(std::make_shared<AdaptiveBitrateController>(50000, 50000, 50000, false));
        rig.report(cleanReport(c.frameDrop));
        EXPECT_EQ(rig.sender->lanVideoPacer().rateLimitBps(), c.pacerRateBps);
        EXPECT_EQ(rig.encoderBitrates, std::vector<int64_t>{50000});
        EXPECT_TRUE(rig.core().withState([](const SessionState& s) { return s.streaming.hasReceivedLanLinkMetrics; }));
    }
}

TEST(StreamStatisticsTest, AReportOnAWidePathOrBeforeStreamingChangesNothing) {
    struct Case {
        NetworkPathKind path;
        bool streaming;
    };
    for (const Case& c : {Case{NetworkPathKind::ipv4Punch, true}, Case{NetworkPathKind::lan, false}}) {
        SCOPED_TRACE(toString(c.path));
        SessionHarness harness;
        StatisticsRig rig(harness, c.path, c.streaming);
        rig.report(cleanReport(0.005));
        EXPECT_EQ(rig.sender->lanVideoPacer().rateLimitBps(), VideoPacerParams::lan().initialRateLimitBps);
        EXPECT_TRUE(rig.encoderBitrates.empty());
        EXPECT_EQ(rig.sender->abrController()->currentLanPFrameFecRatio(), 0);  // the controller never saw it
        EXPECT_FALSE(rig.core().withState([](const SessionState& s) { return s.streaming.hasReceivedLanLinkMetrics; }));
    }
}

TEST(StreamStatisticsTest, ControllerKeyframesAreAtLeastTwoSecondsApart) {
    SessionHarness harness;
    StatisticsRig rig(harness, NetworkPathKind::lan, true);
    // A frame drop of 10 % every 0.75 s makes every second report ask for a
    // keyframe: at 0.75 s, 2.25 s and 3.75 s.
    std::vector<int> keyframes;
    for (int i = 0; i < 6; ++i) {
        rig.report(cleanReport(0.1));
        keyframes.push_back(rig.keyframes);
        harness.virtualRuntime().advance(750ms);
    }
    EXPECT_EQ(keyframes, (std::vector<int>{0, 1, 1, 1, 1, 2}));
}

TEST(StreamStatisticsTest, TheInactivityLimitDependsOnStreamingAndThePath) {
    struct Case {
        bool authenticated;
        bool closed;
        bool streaming;
        NetworkPathKind path;
        double idleSeconds;
        bool close;
    };
    const Case cases[] = {
        {false, false, true, NetworkPathKind::lan, 1000, false},
        {true, true, true, NetworkPathKind::lan, 1000, false},
        {true, false, true, NetworkPathKind::lan, 11.9, false},
        {true, false, true, NetworkPathKind::lan, 12, true},
        {true, false, true, NetworkPathKind::usbDirect, 12, true},
        {true, false, true, NetworkPathKind::ipv4Punch, 44.9, false},
        {true, false, true, NetworkPathKind::encryptedRelay, 45, true},
        {true, false, false, NetworkPathKind::lan, 299.9, false},
        {true, false, false, NetworkPathKind::lan, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << toString(c.path) << " streaming " << c.streaming << " idle " << c.idleSeconds);
        SessionState state;
        state.isAuthenticated = c.authenticated;
        state.isClosed = c.closed;
        state.isStreaming = c.streaming;
        state.activePath = c.path;
        state.lastClientActivityTime = 2000;
        const auto found = StreamStatistics::checkClientInactivityLocked(state.streamView(), 2000 + c.idleSeconds);
        EXPECT_EQ(found.close, c.close);
        EXPECT_NEAR(found.idleSeconds, c.authenticated && !c.closed ? c.idleSeconds : 0, 1e-9);
    }
    EXPECT_EQ(StreamStatistics::inactivityReason(12.97), "客户端超过 12 秒无心跳响应，已自动断开并恢复本机声音");
}

TEST(StreamStatisticsTest, ASilentClientIsClosedOnTheTickThatReachesItsLimit) {
    struct Case {
        NetworkPathKind path;
        bool streaming;
        int limitSeconds;
    };
    for (const Case& c : {Case{NetworkPathKind::lan, true, 12}, Case{NetworkPathKind::ipv4Punch, true, 45},
                          Case{NetworkPathKind::lan, false, 300}}) {
        SCOPED_TRACE(c.limitSeconds);
        SessionHarness harness;
        StatisticsRig rig(harness, c.path, c.streaming);
        harness.displays->showDisplay(55, 3, false);
        rig.core().withState([](SessionState& state) {
            state.streaming.createdVirtualDisplayForSession = true;
            state.streaming.ownedVirtualDisplayGeneration = 3;
        });
        rig.startTimer();
        harness.virtualRuntime().advance(std::chrono::seconds(c.limitSeconds - 1));
        EXPECT_TRUE(harness.disconnectList().empty());
        EXPECT_EQ(harness.snapshotList().size(), static_cast<size_t>(c.limitSeconds - 1));
        EXPECT_EQ(rig.hostStats().size(), c.streaming ? static_cast<size_t>(c.limitSeconds - 1) : 0u);

        harness.virtualRuntime().advance(1s);
        const auto reason = fmt::format("客户端超过 {} 秒无心跳响应，已自动断开并恢复本机声音", c.limitSeconds);
        EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{reason}});
        // The client may come back: its display waits for the grace period.
        EXPECT_TRUE(harness.logged("grace(3)"));
        EXPECT_FALSE(harness.logged("displays.destroy"));
    }
}

TEST(StreamStatisticsTest, AWideAreaStreamLogsStatsEveryThreeTicksAndThePathEveryFive) {
    SessionHarness harness;
    StatisticsRig rig(harness, NetworkPathKind::ipv4Punch, true);
    harness.stream->setFigures({.captureFPS = 59.5, .encodeMs = 4.26, .bitrateKbps = 12345});
    rig.core().withState([](SessionState& state) {
        state.streaming.activePixelWidth = 1920;
        state.streaming.activePixelHeight = 1080;
        state.streaming.lastClientRttMs = 35.5;
        state.streaming.lastClientLossRate = 0.015;
        state.streaming.lastClientPresentedFPS = 58.4;
    });
    rig.startTimer();
    harness.virtualRuntime().advance(1s);
    EXPECT_TRUE(
        harness.logged("log: [WAN] path=IPv4 P2P 打洞 res=1920x1080 capFps=60 cliFps=58 br=12.3M rtt=36ms "
                       "loss=1.5% fec=5% pacerBacklog=0.0ms pDrop=0"));
    EXPECT_TRUE(harness.logged("log: [STATS] res=1920x1080 capFps=60 enc=4.3ms br=12.3M cliFps=58 drop=7"));
    const auto stats = rig.hostStats();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0], (ControlMessage::HostStats{.encodeMs = 4.26,
                                                   .captureFps = 59.5,
                                                   .bitrateKbps = 12345,
                                                   .droppedFrames = 7,
                                                   .activeWidth = 1920,
                                                   .activeHeight = 1080}));

    harness.virtualRuntime().advance(9s);
    EXPECT_EQ(rig.secondsOf("log: [WAN]"), (std::vector<int64_t>{1, 5, 10}));
    EXPECT_EQ(rig.secondsOf("log: [STATS]"), (std::vector<int64_t>{1, 3, 6, 9}));
    EXPECT_EQ(rig.secondsOf("focus.reconcile"), (std::vector<int64_t>{3, 6, 9}));
    EXPECT_EQ(rig.hostStats().size(), 10u);
    EXPECT_EQ(harness.snapshotList().size(), 10u);
}

TEST(StreamStatisticsTest, UntilStreamingATickOnlyPublishesTheSnapshotAndALocalPathHasNoPathLine) {
    SessionHarness harness;
    StatisticsRig rig(harness, NetworkPathKind::lan, false);
    rig.startTimer();
    harness.virtualRuntime().advance(2s);
    EXPECT_EQ(harness.snapshotList().size(), 2u);
    EXPECT_TRUE(rig.hostStats().empty());
    EXPECT_TRUE(rig.secondsOf("log: [STATS]").empty());

    rig.core().withState([](SessionState& state) { state.isStreaming = true; });
    harness.virtualRuntime().advance(1s);
    EXPECT_EQ(rig.hostStats().size(), 1u);
    EXPECT_EQ(rig.secondsOf("log: [STATS]"), std::vector<int64_t>{3});  // the first streaming tick
    EXPECT_FALSE(harness.logged("log: [WAN]"));
    EXPECT_EQ(harness.snapshotList().size(), 3u);

    // The capture pipeline's report sends and publishes the same figures.
    rig.statistics->reportHostStats();
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(rig.hostStats().size(), 2u);
    EXPECT_EQ(harness.snapshotList().size(), 4u);
}

}  // namespace
}  // namespace orvane::testing
