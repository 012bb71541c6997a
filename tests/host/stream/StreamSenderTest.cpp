#include "host/stream/StreamSender.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "core/transport/DatagramCodec.h"
#include "core/transport/MediaReassembler.h"
#include "host/stream/VideoSendPolicy.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/stream/support/SenderTestSupport.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// The sender on its own: its ports are a link the test publishes, the
// runtime's queues, and a log and a close that record.
class StreamSenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        publish({.isStreaming = true,
                 .crypto = std::make_shared<const PairingCrypto>(testCrypto()),
                 .activePath = NetworkPathKind::lan,
                 .udpTarget = flow});
        sender = StreamSender::make(
            {.runtime = runtime_,
             .videoSendQueue = runtime_.makeQueue("videotx"),
             .mediaQueue = runtime_.makeQueue("media"),
             .link = link_,
             .log = [this](const std::string& line) { logLines.push_back(line); },
             .close =
                 [this](const char* reason) {
                     closes.emplace_back(reason);
                     auto closed = *link_->read();
                     closed.isClosed = true;
                     publish(std::move(closed));
                 },
             .session = session_},
            {.reencodeLastFrameAsKeyframe = [this] { ++reencodes; }, .forceKeyframe = [this] { ++forcedKeyframes; }});
    }
    void TearDown() override {
        sender->stopPacers();
        runtime().runUntilIdle();
    }

    VirtualRuntime& runtime() { return runtime_; }
    void publish(MediaLink link) { link_->publish(std::make_shared<const MediaLink>(std::move(link))); }
    void setPath(NetworkPathKind path) {
        auto link = *link_->read();
        link.activePath = path;
        publish(std::move(link));
    }
    void setLossRate(double loss) {
        auto link = *link_->read();
        link.lastClientLossRate = loss;
        publish(std::move(link));
    }

    static EncodedVideoFrame frame(size_t bytes, bool keyframe, uint8_t seed = 1) {
        return patternedVideoFrame(bytes, keyframe, seed);
    }

    // Every datagram sent so far, opened as the client opens them.
    std::vector<OpenedDatagram> opened() {
        const DatagramCodec client(testCrypto(), DatagramCodec::Side::client);
        std::vector<OpenedDatagram> result;
        for (const auto& sent : flow->sent()) {
            auto datagram = client.open(sent.datagram);
            EXPECT_TRUE(datagram.has_value());
            if (datagram) result.push_back(std::move(*datagram));
        }
        return result;
    }

    VirtualRuntime runtime_;
    const std::shared_ptr<MediaLinkCell> link_ = std::make_shared<MediaLinkCell>();
    const std::shared_ptr<int> session_ = std::make_shared<int>(0);

  protected:
    std::shared_ptr<RecordingFlow> flow = std::make_shared<RecordingFlow>(runtime_.clock());
    std::shared_ptr<StreamSender> sender;
    std::vector<std::string> logLines;
    std::vector<std::string> closes;
    int reencodes = 0;
    int forcedKeyframes = 0;
};

TEST(VideoSendPolicyTest, ParityEstimatesAndWanRates) {
    using P = VideoSendPolicy;
    // A keyframe's parity is never below 0.2, so 10 packets carry 2.
    const double keyFec = P::fecRatio({.isLocalHighBandwidth = true, .isKeyframe = true});
    EXPECT_EQ(keyFec, 0.2);
    EXPECT_EQ(P::estimate(10 * 1152, keyFec, true, false).parityPackets, 2);
    EXPECT_EQ(P::estimate(10 * 1152, 0, false, false).parityPackets, 0);
    EXPECT_EQ(P::estimate(100, 0.01, false, false).parityPackets, 1);
    EXPECT_EQ(P::estimate(400 * 1152, 0.75, false, false).parityPackets, 255);
    EXPECT_EQ(P::estimate(0, 0, false, false), (P::Estimate{.dataPackets = 1, .parityPackets = 0, .wireBytes = 76}));
    // Local paths use the P-frame ratio only once the client sent link metrics.
    EXPECT_EQ(P::fecRatio({.isLocalHighBandwidth = true, .lanPFrameFecRatio = 0.1, .fecRatio = 0.3}), 0);
    EXPECT_EQ(P::fecRatio({.isLocalHighBandwidth = true, .hasReceivedLanLinkMetrics = true, .lanPFrameFecRatio = 0.1}),
              0.1);
    EXPECT_EQ(P::fecRatio({.fecRatio = 0.3}), 0.3);
    // 2000 × 1.1 × 1.25 = 2750 is raised to the P-frame floor; the relay caps.
    EXPECT_EQ(P::wanRateKbps(2000, 0.1, false, false), 5000);
    EXPECT_EQ(P::wanRateKbps(20000, 0.1, false, true), 12000);
    EXPECT_EQ(P::wanRateKbps(40000, 0.1, true, false), 45000);
    EXPECT_EQ(P::wanPacerRateLimitBps(5000), 5'000'000);
    EXPECT_EQ(P::wanFramePaceRateBps(1000), 2'000'000);
}

TEST_F(StreamSenderTest, AKeyframeIsFragmentedSealedPacedAndRebuiltByTheClient) {
    // Ten full LAN fragments at the controller's FEC of 0 still get 2 parity.
    auto keyframe = frame(10 * 1154, true);
    const Bytes original = keyframe.annexBData;
    sender->handleEncodedVideoFrame(std::move(keyframe));
    runtime().advance(20ms);
    const auto datagrams = opened();
    ASSERT_EQ(datagrams.size(), 12u);
    int parity = 0;
    uint32_t sequence = 0;
    for (const auto& d : datagrams) {
        EXPECT_GT(d.header.sequence, sequence);  // a fresh sequence for every datagram
        sequence = d.header.sequence;
        parity += d.header.channel == PacketChannel::fec;
    }
    EXPECT_EQ(parity, 2);
    // The client rebuilds the frame without fragment 3.
    MediaReassembler reassembler(runtime().clock(), 16);
    std::vector<ReassembledVideoFrame> frames;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        if (i == 3) continue;
        for (auto& f : reassembler.ingestBatch(datagrams[i].header, datagrams[i].payload)) frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, original);
    EXPECT_EQ(frames[0].frameID, 1u);
    EXPECT_TRUE(frames[0].isKeyframe);

    // The bytes on the wire are the measured rate once their quarter second
    // is whole, and leave it a second later.
    size_t wireBytes = 0;
    for (const auto& sent : flow->sent()) wireBytes += sent.datagram.size();
    EXPECT_EQ(sender->sentKbps(), 0);
    runtime().advance(250ms);
    EXPECT_EQ(sender->sentKbps(), static_cast<int64_t>(wireBytes * 8 / 1000));
    runtime().advance(1500ms);
    EXPECT_EQ(sender->sentKbps(), 0);
}

TEST_F(StreamSenderTest, TheRingKeepsTheLastSixtyFourFramesAndResendsTheSameBytes) {
    for (int i = 0; i < 65; ++i) {
        sender->handleEncodedVideoFrame(frame(2000, i == 0));
        runtime().advance(16ms);
    }
    sender->withState([](const StreamSender::State& s) {
        EXPECT_EQ(s.retransmitRing.size(), 64u);
        EXPECT_FALSE(s.retransmitRing.contains(1));
        EXPECT_EQ(s.recentFrameOrder.front(), 2u);
    });
    const auto firstSends = flow->sent();
    const auto lastFrame = std::vector<Bytes>{firstSends[firstSends.size() - 2].datagram, firstSends.back().datagram};
    sender->handleNack(65, std::vector<uint16_t>{0, 1});
    runtime().advance(10ms);
    const auto all = flow->sent();
    ASSERT_EQ(all.size(), firstSends.size() + 2);
    EXPECT_EQ(all[all.size() - 2].datagram, lastFrame[0]);
    EXPECT_EQ(all.back().datagram, lastFrame[1]);
}

TEST_F(StreamSenderTest, WanFramesSetThePacingRateAndKeyframesAreLoggedAtMostOncePerOneAndAHalfSeconds) {
    struct Case {
        NetworkPathKind path;
        int bitrateKbps;
        double rateLimitBps;
    };
    for (const Case& c : {Case{NetworkPathKind::ipv4Punch, 2000, 5'000'000},
                          Case{NetworkPathKind::encryptedRelay, 20000, 12'000'000}}) {
        SCOPED_TRACE(toString(c.path));
        setPath(c.path);
        sender->setAbrController(std::make_shared<AdaptiveBitrateController>(2000, 500000, c.bitrateKbps, false));
        sender->handleEncodedVideoFrame(frame(3000, false));
        runtime().advance(100ms);
        EXPECT_EQ(sender->wanVideoPacer().rateLimitBps(), c.rateLimitBps);
    }
    sender->handleEncodedVideoFrame(frame(3000, true));
    runtime().advance(1s);
    sender->handleEncodedVideoFrame(frame(3000, true));
    runtime().advance(1s);
    sender->handleEncodedVideoFrame(frame(3000, true));
    runtime().advance(100ms);
    setPath(NetworkPathKind::lan);
    sender->handleEncodedVideoFrame(frame(3000, true));
    runtime().advance(2s);
    std::vector<std::string> idr;
    for (const auto& line : logLines) {
        if (line.find("[IDR]") != std::string::npos) idr.push_back(line);
    }
    EXPECT_EQ(idr, (std::vector<std::string>{"[IDR] frame#3 size=3KB (4 pkts, fec=20%, br=20.0Mbps)",
                                             "[IDR] frame#5 size=3KB (4 pkts, fec=20%, br=20.0Mbps)"}));
}

TEST_F(StreamSenderTest, NacksResendWithinTheirBudgetAndMissingFramesAskForAKeyframe) {
    struct Case {
        NetworkPathKind path;
        size_t budget;
    };
    for (const Case& c : {Case{NetworkPathKind::lan, 256}, Case{NetworkPathKind::ipv4Punch, 48}}) {
        SCOPED_TRACE(toString(c.path));
        setPath(c.path);
        sender->handleEncodedVideoFrame(frame(300 * 1154, true));
        runtime().advance(1s);
        const uint32_t frameID = sender->withState([](const StreamSender::State& s) { return s.txVideoFrameID; });
        std::vector<uint16_t> indices(300);
        std::iota(indices.begin(), indices.end(), 0);
        const size_t before = flow->sent().size();
        for (int i = 0; i < 3; ++i) sender->handleNack(frameID, indices);
        runtime().advance(50ms);
        // 128 are looked up per request; the window allows the budget in all.
        EXPECT_EQ(flow->sent().size() - before, std::min<size_t>(c.budget, 3 * 128));
        EXPECT_EQ(reencodes + forcedKeyframes, 0);
        runtime().advance(100ms);
    }
    // A frame long gone: a keyframe instead, spaced 0.35 s on a LAN path.
    setPath(NetworkPathKind::lan);
    sender->handleNack(1000, std::vector<uint16_t>{0});
    sender->handleNack(1000, std::vector<uint16_t>{0});
    EXPECT_EQ(forcedKeyframes, 1);
    runtime().advance(350ms);
    sender->handleNack(1000, std::vector<uint16_t>{0});
    EXPECT_EQ(forcedKeyframes, 2);
    // On WAN the fallback re-encodes at once.
    runtime().advance(1s);
    setPath(NetworkPathKind::ipv6Direct);
    sender->handleNack(1000, std::vector<uint16_t>{0});
    EXPECT_EQ(reencodes, 1);
}

TEST_F(StreamSenderTest, KeyframeRequestsPassOneGate) {
    sender->handleNack(12345, {});  // no indices: asks for nothing
    EXPECT_EQ(reencodes + forcedKeyframes, 0);
    sender->handleNack(0, {});  // frame 0 without indices: a keyframe, re-encoded
    EXPECT_EQ(reencodes, 1);
    runtime().advance(1s);
    reencodes = 0;
    sender->requestKeyframe(true);
    runtime().advance(200ms);
    sender->requestKeyframe(true);  // within 0.28 s on a LAN path
    EXPECT_EQ(reencodes, 1);
    runtime().advance(100ms);
    sender->requestKeyframe(false);
    EXPECT_EQ(forcedKeyframes, 1);
    setPath(NetworkPathKind::tailscale);
    runtime().advance(400ms);
    sender->requestKeyframe(false);  // 0.45 s elsewhere
    EXPECT_EQ(forcedKeyframes, 1);
    runtime().advance(50ms);
    sender->requestKeyframe(false);
    EXPECT_EQ(forcedKeyframes, 2);
}

TEST_F(StreamSenderTest, AudioIsDuplicatedOnLocalPathsAndOnLossyWanPaths) {
    const AudioFramePacket packet{
        .header = {.frameSeq = 77, .codecRaw = 2, .channels = 2, .sampleRateKhz = 48, .frameDurationMs = 10},
        .data = Bytes(200, 3)};
    struct Case {
        NetworkPathKind path;
        double loss;
        size_t copies;
    };
    for (const Case& c : {Case{NetworkPathKind::ipv4Punch, 0.004, 1}, Case{NetworkPathKind::ipv4Punch, 0.005, 2},
                          Case{NetworkPathKind::lan, 0, 2}}) {
        SCOPED_TRACE(fmt::format("{} {}", toString(c.path), c.loss));
        setPath(c.path);
        setLossRate(c.loss);
        const size_t before = flow->sent().size();
        sender->sendAudioPacket(packet);
        runtime().advance(10ms);
        const auto sent = flow->sent();
        ASSERT_EQ(sent.size() - before, c.copies);
        if (c.copies == 2) {
            EXPECT_EQ(sent.back().atNs - sent[before].atNs, 3'000'000u);
            const DatagramCodec client(testCrypto(), DatagramCodec::Side::client);
            const auto a = client.open(sent[before].datagram);
            const auto b = client.open(sent.back().datagram);
            ASSERT_TRUE(a && b);
            EXPECT_NE(a->header.sequence, b->header.sequence);
            EXPECT_EQ(AudioFramePacket::deserialize(a->payload), AudioFramePacket::deserialize(b->payload));
        }
    }
    // A frame whose sealed payload a header cannot state is dropped.
    EXPECT_FALSE(sender->sendAudioDatagram(Bytes(65520, 1)));
    EXPECT_TRUE(sender->sendAudioDatagram(Bytes(65519, 1)));
}

TEST_F(StreamSenderTest, OnlyTheNewestCursorPositionIsSentAndShapesAreNeverCoalesced) {
    const auto position = [](float x) {
        CursorPacket packet;
        packet.x = x;
        packet.visible = true;
        return packet;
    };
    auto shape = position(0.5f);
    shape.pngData = Bytes(40, 9);
    shape.shapeHash = 5;
    sender->sendCursorPacket(position(0.1f));
    sender->sendCursorPacket(shape);
    sender->sendCursorPacket(position(0.2f));
    sender->sendCursorPacket(position(0.3f));
    runtime().runUntilIdle();
    std::vector<std::pair<float, bool>> seen;
    for (const auto& d : opened()) {
        const auto packet = CursorPacket::deserialize(d.payload);
        ASSERT_TRUE(packet);
        seen.emplace_back(packet->x, packet->pngData.has_value());
    }
    // The drain queued with the first position runs after the shape's send
    // and takes the newest position then.
    EXPECT_EQ(seen, (std::vector<std::pair<float, bool>>{{0.3f, false}, {0.5f, true}}));
}

TEST_F(StreamSenderTest, ExhaustedSequencesCloseTheSessionInsteadOfReusingANonce) {
    sender->withState(
        [](StreamSender::State& s) { s.videoSeq = SealSequenceCounter(SealSequenceCounter::lastUsable - 5); });
    sender->handleEncodedVideoFrame(frame(10 * 1154, true));  // needs 12 sequences
    runtime().advance(100ms);
    EXPECT_TRUE(flow->sent().empty());
    EXPECT_EQ(closes, std::vector<std::string>{"Media sequence space exhausted"});
}

TEST_F(StreamSenderTest, AnExhaustedAudioSequenceClosesTheSession) {
    sender->withState(
        [](StreamSender::State& s) { s.audioSeq = SealSequenceCounter(SealSequenceCounter::lastUsable); });
    EXPECT_FALSE(sender->sendAudioDatagram(Bytes(10, 1)));
    runtime().runUntilIdle();
    EXPECT_TRUE(flow->sent().empty());
    EXPECT_EQ(closes, std::vector<std::string>{"Media sequence space exhausted"});
}

}  // namespace
}  // namespace orvane::testing
