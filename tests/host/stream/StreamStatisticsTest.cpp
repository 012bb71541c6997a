#include "host/stream/StreamStatistics.h"

#include <gtest/gtest.h>

#include "host/stream/StreamSender.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FakeStreamSessionPort.h"
#include "support/FakeUSBChannel.h"
#include "support/TestCrypto.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// The statistics of a live session behind a fake port, with their sender
// and, once started, a stats timer ticking once a second as the session's
// does.
class StatisticsRig {
  public:
    StatisticsRig(NetworkPathKind path, bool streaming, std::shared_ptr<USBChannelInterface> usb = nullptr) {
        port->withSession([&](FakeStreamSessionPort::Session& session) {
            session.activePath = path;
            session.isStreaming = streaming;
            session.lastClientActivityTime = runtime.clock().monotonicNow();
        });
        auto ports = port->senderPorts();
        ports.usbChannel = std::move(usb);
        sender = StreamSender::make(std::move(ports),
                                    {.reencodeLastFrameAsKeyframe = nullptr, .forceKeyframe = [this] { ++keyframes; }});
        statistics = std::make_unique<StreamStatistics>(
            *port, *port->record(), *sender,
            StreamStatistics::Hooks{
                .encoderDroppedFrames = [] { return int64_t{7}; },
                .updateEncoderBitrate = [this](int64_t kbps) { encoderBitrates.push_back(kbps); },
                .reconcileFocusWithFrontmostApp = [this] { port->log("focus.reconcile"); },
            });
    }
    ~StatisticsRig() {
        if (timer_) timer_->cancel();
        sender->stopPacers();
        runtime.runUntilIdle();
    }

    void startTimer() {
        timer_ = runtime.makeTimer(control_);
        timer_->setHandler([this] { statistics->statsTimerTick(); });
        timer_->schedule(1s, 1s, 150ms);
        startNs_ = std::chrono::nanoseconds(runtime.clock().monotonicNs());
    }
    std::vector<int64_t> secondsOf(std::string_view prefix) const { return port->secondsOf(prefix, startNs_); }
    std::vector<ControlMessage::HostStats> hostStats() const {
        std::vector<ControlMessage::HostStats> stats;
        for (const auto& message : port->sentMessages()) {
            if (const auto* s = message.get<ControlMessage::HostStats>()) stats.push_back(*s);
        }
        return stats;
    }
    bool hasReceivedLanLinkMetrics() {
        return port->withSession(
            [](const FakeStreamSessionPort::Session& session) { return session.streaming.hasReceivedLanLinkMetrics; });
    }
    void report(const LanLinkMetrics& metrics) { statistics->handleLanLinkMetrics(metrics); }

    VirtualRuntime runtime;
    std::shared_ptr<FakeStreamSessionPort> port = FakeStreamSessionPort::make(runtime);
    std::shared_ptr<StreamSender> sender;
    std::unique_ptr<StreamStatistics> statistics;
    int keyframes = 0;
    std::vector<int64_t> encoderBitrates;

  private:
    std::shared_ptr<SerialQueue> control_ = runtime.makeQueue("control", QualityOfService::userInteractive);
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
        StatisticsRig rig(NetworkPathKind::lan, true);
        rig.sender->setAbrController(std::make_shared<AdaptiveBitrateController>(50000, 50000, 50000, false));
        rig.report(cleanReport(c.frameDrop));
        EXPECT_EQ(rig.sender->lanVideoPacer().rateLimitBps(), c.pacerRateBps);
        EXPECT_EQ(rig.encoderBitrates, std::vector<int64_t>{50000});
        EXPECT_TRUE(rig.hasReceivedLanLinkMetrics());
    }
}

TEST(StreamStatisticsTest, AReportOnAWidePathOrBeforeStreamingChangesNothing) {
    struct Case {
        NetworkPathKind path;
        bool streaming;
    };
    for (const Case& c : {Case{NetworkPathKind::ipv4Punch, true}, Case{NetworkPathKind::lan, false}}) {
        SCOPED_TRACE(toString(c.path));
        StatisticsRig rig(c.path, c.streaming);
        rig.report(cleanReport(0.005));
        EXPECT_EQ(rig.sender->lanVideoPacer().rateLimitBps(), VideoPacerParams::lan().initialRateLimitBps);
        EXPECT_TRUE(rig.encoderBitrates.empty());
        EXPECT_EQ(rig.sender->abrController()->currentLanPFrameFecRatio(), 0);  // the controller never saw it
        EXPECT_FALSE(rig.hasReceivedLanLinkMetrics());
    }
}

TEST(StreamStatisticsTest, ControllerKeyframesAreAtLeastTwoSecondsApart) {
    StatisticsRig rig(NetworkPathKind::lan, true);
    // A frame drop of 10 % every 0.75 s makes every second report ask for a
    // keyframe: at 0.75 s, 2.25 s and 3.75 s.
    std::vector<int> keyframes;
    for (int i = 0; i < 6; ++i) {
        rig.report(cleanReport(0.1));
        keyframes.push_back(rig.keyframes);
        rig.runtime.advance(750ms);
    }
    EXPECT_EQ(keyframes, (std::vector<int>{0, 1, 1, 1, 1, 2}));
}

TEST(StreamStatisticsTest, TheInactivityLimitDependsOnStreamingAndThePath) {
    const auto at = [](double seconds) {
        return MonotonicTime(std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    };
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
        SessionStreamingState streaming;
        bool streams = c.streaming;
        const StreamStateView view{.streaming = streaming,
                                   .isStreaming = streams,
                                   .isAuthenticated = c.authenticated,
                                   .isClosed = c.closed,
                                   .activePath = c.path,
                                   .lastClientActivityTime = at(2000)};
        const auto found = StreamStatistics::checkClientInactivityLocked(view, at(2000 + c.idleSeconds));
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
        StatisticsRig rig(c.path, c.streaming);
        rig.startTimer();
        rig.runtime.advance(std::chrono::seconds(c.limitSeconds - 1));
        EXPECT_TRUE(rig.port->closeReasons().empty());
        EXPECT_EQ(rig.port->publishedSnapshots().size(), static_cast<size_t>(c.limitSeconds - 1));
        EXPECT_EQ(rig.hostStats().size(), c.streaming ? static_cast<size_t>(c.limitSeconds - 1) : 0u);

        rig.runtime.advance(1s);
        const auto reason = fmt::format("客户端超过 {} 秒无心跳响应，已自动断开并恢复本机声音", c.limitSeconds);
        // Closed keeping its workspace: the client may come back.
        EXPECT_EQ(rig.port->closeReasons(), std::vector<std::string>{reason});
    }
}

TEST(StreamStatisticsTest, AWideAreaStreamLogsStatsEveryThreeTicksAndThePathEveryFive) {
    StatisticsRig rig(NetworkPathKind::ipv4Punch, true);
    rig.port->setSnapshot({.captureFPS = 59.5,
                           .encodeMs = 4.26,
                           .bitrateKbps = 12345,
                           .clientRttMs = 35.5,
                           .clientLossPct = 1.5,
                           .clientPresentedFPS = 58.4,
                           .activeWidth = 1920,
                           .activeHeight = 1080});
    rig.startTimer();
    rig.runtime.advance(1s);
    EXPECT_TRUE(
        rig.port->logged("[WAN] path=IPv4 P2P 打洞 res=1920x1080 capFps=60 cliFps=58 br=12.3M rtt=36ms "
                         "loss=1.5% fec=5% pacerBacklog=0.0ms pDrop=0"));
    EXPECT_TRUE(rig.port->logged("[STATS] res=1920x1080 capFps=60 enc=4.3ms br=0.0M target=12.3M cliFps=58 drop=7"));
    const auto stats = rig.hostStats();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0], (ControlMessage::HostStats{.encodeMs = 4.26,
                                                   .captureFps = 59.5,
                                                   .bitrateKbps = 12345,
                                                   .droppedFrames = 7,
                                                   .activeWidth = 1920,
                                                   .activeHeight = 1080}));

    rig.runtime.advance(9s);
    EXPECT_EQ(rig.secondsOf("[WAN]"), (std::vector<int64_t>{1, 5, 10}));
    EXPECT_EQ(rig.secondsOf("[STATS]"), (std::vector<int64_t>{1, 3, 6, 9}));
    EXPECT_EQ(rig.secondsOf("focus.reconcile"), (std::vector<int64_t>{3, 6, 9}));
    EXPECT_EQ(rig.hostStats().size(), 10u);
    EXPECT_EQ(rig.port->publishedSnapshots().size(), 10u);
}

// The line's rate is what went out in the second before it, beside the
// encoder's target: 10 frames of 100 kB in a second are 8.0 Mbit/s.
TEST(StreamStatisticsTest, TheStatsLineShowsTheMeasuredSendRateBesideTheTarget) {
    auto usb = std::make_shared<FakeUSBChannel>();
    StatisticsRig rig(NetworkPathKind::usbDirect, true, usb);
    rig.port->withSession([](FakeStreamSessionPort::Session& session) {
        session.crypto = std::make_shared<const PairingCrypto>(testCrypto());
    });
    rig.port->setSnapshot({.encodeMs = 4.26, .bitrateKbps = 12345, .activeWidth = 1920, .activeHeight = 1080});
    rig.startTimer();
    rig.runtime.advance(1s);
    EXPECT_TRUE(rig.port->logged("[STATS] res=1920x1080 capFps=0 enc=4.3ms br=0.0M target=12.3M cliFps=0 drop=7"));
    rig.runtime.advance(1s);
    for (uint32_t frame = 1; frame <= 10; ++frame) {
        rig.sender->handleEncodedVideoFrame({.frameID = frame, .isKeyframe = frame == 1, .annexBData = Bytes(100'000)});
    }
    rig.runtime.advance(1s);
    EXPECT_EQ(usb->writtenFrames().size(), 10u);
    EXPECT_TRUE(rig.port->logged("[STATS] res=1920x1080 capFps=0 enc=4.3ms br=8.0M target=12.3M cliFps=0 drop=7"));
}

TEST(StreamStatisticsTest, UntilStreamingATickOnlyPublishesTheSnapshotAndALocalPathHasNoPathLine) {
    StatisticsRig rig(NetworkPathKind::lan, false);
    rig.startTimer();
    rig.runtime.advance(2s);
    EXPECT_EQ(rig.port->publishedSnapshots().size(), 2u);
    EXPECT_TRUE(rig.hostStats().empty());
    EXPECT_TRUE(rig.secondsOf("[STATS]").empty());

    rig.port->withSession([](FakeStreamSessionPort::Session& session) { session.isStreaming = true; });
    rig.runtime.advance(1s);
    EXPECT_EQ(rig.hostStats().size(), 1u);
    EXPECT_EQ(rig.secondsOf("[STATS]"), std::vector<int64_t>{3});  // the first streaming tick
    EXPECT_FALSE(rig.port->logged("[WAN]"));
    EXPECT_EQ(rig.port->publishedSnapshots().size(), 3u);

    // The capture pipeline's report sends and publishes the same figures.
    rig.statistics->reportHostStats();
    rig.runtime.runUntilIdle();
    EXPECT_EQ(rig.hostStats().size(), 2u);
    EXPECT_EQ(rig.port->publishedSnapshots().size(), 4u);
}

}  // namespace
}  // namespace orvane::testing
