#include <gtest/gtest.h>

#include "core/transport/DatagramCodec.h"
#include "core/transport/NACKRequest.h"
#include "core/transport/RUDPFramer.h"
#include "host/session/DatagramIngress.h"
#include "support/FakeLifecycle.h"
#include "support/FakeTransport.h"
#include "support/ScriptedUdpPath.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace datagram_ingress_test {
namespace {

PacketFlags plainFlags() { return PacketFlags{}; }

// A client datagram sealed client to host under the test key.
Bytes sealed(PacketChannel channel, ByteView payload, uint32_t sequence, uint8_t epoch = 1,
             uint32_t timestampUs = 4242) {
    const auto header =
        PacketHeader::make(channel, plainFlags(), epoch, static_cast<uint16_t>(payload.size()), sequence, timestampUs);
    return *DatagramCodec(testCrypto(), DatagramCodec::Side::client).seal(header, payload);
}

Bytes plain(PacketChannel channel, ByteView payload, uint32_t sequence, uint8_t epoch = 1,
            uint32_t timestampUs = 4242) {
    Bytes datagram =
        PacketHeader::make(channel, plainFlags(), epoch, static_cast<uint16_t>(payload.size()), sequence, timestampUs)
            .serialize();
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
}

Bytes withExtraByte(Bytes datagram) {
    datagram.push_back(0);
    return datagram;
}

bool commit(HostSession& session) {
    return session.core().control.commitAuthentication(
        {.crypto = testCrypto(), .deviceName = "iPhone", .capabilities = {}, .negotiatedConfig = StreamConfig{}});
}

// A stream that records the loss requests handed to it.
class NackRecordingStream final : public IdleStreamController {
  public:
    void handleNack(uint32_t frameID, const std::vector<uint16_t>& missing) override { nacks.add({frameID, missing}); }
    Recorded<std::pair<uint32_t, std::vector<uint16_t>>> nacks;
};

// The ingress with its roles faked and every neighbour an accepted datagram
// goes on to recorded; the session is live, and replies can be sealed, once
// it has its key.
struct IngressRig {
    using Path = DatagramIngress::SingleUDPPath;

    explicit IngressRig(Path path = Path::none)
        : transport(transportFor(path)),
          ingress({.lifecycle = *lifecycle, .transport = transport, .engines = engines},
                  {.handleSingleUDPControl =
                       [this](ByteView, const SingleUDPMigration&) {
                           ++controlDatagrams;
                           return controlTaken;
                       },
                   .updateReplyPath = [this](const std::shared_ptr<UdpFlow>& from) { replyPathMoves.add(from); },
                   .deliverInput = [this](const InputEvent& event) { inputs.add(event); }}) {
        engines.stream = stream;
        transport.hasKey = false;
    }
    void giveKey() {
        lifecycle->session([](SessionState& state) {
            state.isAuthenticated = true;
            state.sessionCrypto = testCrypto();
        });
        transport.hasKey = true;
    }
    void close() {
        lifecycle->session([](SessionState& state) { state.isClosed = true; });
    }
    SessionTransport transportFor(Path path) {
        const SingleUDPRawSend rawSend = [](ByteView) { return true; };
        switch (path) {
            case Path::none: return TcpTransport{};
            case Path::rawOnly: return SingleUDPTransport{.rawSend = rawSend, .rudp = nullptr};
            case Path::reliable: return SingleUDPTransport{.rawSend = rawSend, .rudp = RUDPSession::create(runtime)};
        }
        return TcpTransport{};
    }

    VirtualRuntime runtime;  // the reliable layer's
    std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();
    std::shared_ptr<NackRecordingStream> stream = std::make_shared<NackRecordingStream>();
    SessionEngines engines;
    FakeTransport transport;
    bool controlTaken = true;
    int controlDatagrams = 0;
    Recorded<std::shared_ptr<UdpFlow>> replyPathMoves;
    Recorded<InputEvent> inputs;
    DatagramIngress ingress;
};

// The ingress on its own: only its roles are faked.
class DatagramIngressTest : public ::testing::Test {
  protected:
    bool offer(const Bytes& datagram, const std::shared_ptr<UdpFlow>& on) {
        return ingress.handleIncomingUDP(datagram, on);
    }
    bool offerSingle(const Bytes& datagram, const SingleUDPMigration& migration = nullptr) {
        return ingress.handleIncomingSingleUDP(datagram, migration);
    }

    IngressRig rig;
    DatagramIngress& ingress = rig.ingress;
    std::shared_ptr<RecordingUdpFlow> flow =
        std::make_shared<RecordingUdpFlow>(NetEndpoint{"::ffff:192.168.1.20", 50001});
};

TEST_F(DatagramIngressTest, AProbeIsEchoedPlainlyFromItsOwnCounterAndLeavesNoState) {
    const Bytes payload = toBytes("probe-payload");
    for (uint32_t index = 1; index <= 1000; ++index) {
        const Bytes probe = plain(PacketChannel::probe, payload, 90'000 + index, 7, 1234 + index);
        ASSERT_TRUE(offer(probe, flow));
        ASSERT_EQ(flow->sentCount(), index);
        const Bytes reply = flow->lastSent();
        ASSERT_EQ(reply.size(), probe.size());
        const auto header = PacketHeader::deserialize(reply);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->channel, PacketChannel::probeAck);
        EXPECT_EQ(header->flags, PacketFlags{});
        EXPECT_EQ(header->epoch, 7);
        EXPECT_EQ(header->timestampUs, 1234 + index);
        EXPECT_EQ(header->sequence, index);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), reply.begin() + PacketHeader::byteSize));
    }
    EXPECT_EQ(ingress.replayWindowCount(), 0u);
    EXPECT_EQ(rig.lifecycle->activityNotes.load(), 0);
    EXPECT_TRUE(rig.replyPathMoves.all().empty());
    EXPECT_TRUE(rig.transport.replies().empty()) << "the sealed replies' sequence space is not touched";

    rig.close();
    EXPECT_TRUE(offer(plain(PacketChannel::probe, payload, 1), flow)) << "taken, not answered";
    EXPECT_EQ(flow->sentCount(), 1000u);
}

TEST_F(DatagramIngressTest, MalformedDatagramsAreRefusedWithoutReply) {
    rig.giveKey();
    const Bytes ping = sealed(PacketChannel::ping, asBytes("ping"), 5);
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"short of a header", Bytes(ping.begin(), ping.begin() + 15)},
        {"bad magic", Bytes(16, 0)},
        {"one byte longer than its header says", withExtraByte(ping)},
        {"one byte shorter", Bytes(ping.begin(), ping.end() - 1)},
        {"probe one byte longer", withExtraByte(plain(PacketChannel::probe, asBytes("x"), 1))},
        {"plain ping", plain(PacketChannel::ping, asBytes("ping"), 6)},
        {"sealed under another key",
         *DatagramCodec(*PairingCrypto::make(testSecret, Bytes(32, 1)), DatagramCodec::Side::client)
              .seal(PacketHeader::make(PacketChannel::ping, plainFlags(), 1, 4, 7, 0), asBytes("ping"))},
        {"sealed host to client",
         *DatagramCodec(testCrypto(), DatagramCodec::Side::host)
              .seal(PacketHeader::make(PacketChannel::ping, plainFlags(), 1, 4, 8, 0), asBytes("ping"))},
    };
    for (const auto& [name, datagram] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(offer(datagram, flow));
        EXPECT_FALSE(offerSingle(datagram));
    }
    EXPECT_TRUE(flow->sent().empty());
    EXPECT_TRUE(rig.transport.replies().empty());
    EXPECT_EQ(rig.lifecycle->activityNotes.load(), 0);
    EXPECT_EQ(ingress.replayWindowCount(), 0u);
}

TEST_F(DatagramIngressTest, ASealedPingGetsOnePongAndReplaysAreRefusedPerChannelAndEpoch) {
    const Bytes ping = sealed(PacketChannel::ping, asBytes("hello pong"), 41, 3, 777);
    EXPECT_FALSE(offer(ping, flow)) << "before the session is live";
    rig.giveKey();
    ASSERT_TRUE(offer(ping, flow));
    using Reply = FakeTransport::Reply;
    EXPECT_EQ(rig.transport.replies(),
              (std::vector<Reply>{{PacketChannel::pong, toBytes("hello pong"), 777, 3, flow}}));
    EXPECT_EQ(rig.replyPathMoves.all(), (std::vector<std::shared_ptr<UdpFlow>>{flow}));

    EXPECT_FALSE(offer(ping, flow)) << "a replay";
    EXPECT_EQ(rig.transport.replies().size(), 1u);
    // The same sequence under another epoch or channel has a window of its own.
    EXPECT_TRUE(offer(sealed(PacketChannel::ping, asBytes("again"), 41, 4), flow));
    EXPECT_TRUE(offer(sealed(PacketChannel::input, InputEvent::mouseMoveAbs(0.5f, 0.5f).serialize(), 41, 3), flow));
    EXPECT_EQ(rig.transport.replies().size(), 2u);
    EXPECT_EQ(ingress.replayWindowCount(), 3u);
    EXPECT_EQ(rig.lifecycle->activityNotes.load(), 3);

    rig.close();
    EXPECT_FALSE(offer(sealed(PacketChannel::ping, asBytes("late"), 42, 3), flow));
}

TEST_F(DatagramIngressTest, EachChannelGoesToItsNeighbourAndUnreadablePayloadsAreStillTaken) {
    rig.giveKey();
    const InputEvent key{InputEvent::KeyEvent{.keyCode = 12, .down = true}};
    ASSERT_TRUE(offer(sealed(PacketChannel::input, key.serialize(), 1), flow));
    ASSERT_TRUE(offer(
        sealed(PacketChannel::nack, NACKRequest{.frameID = 7, .missingFragIndices = {1, 3}}.serialize(), 1), flow));
    ASSERT_TRUE(offer(sealed(PacketChannel::input, Bytes{0xEE}, 2), flow));
    ASSERT_TRUE(offer(sealed(PacketChannel::nack, Bytes{1}, 2), flow));
    ASSERT_TRUE(offer(sealed(PacketChannel::video, Bytes{1, 2}, 1), flow));

    EXPECT_EQ(rig.inputs.all(), std::vector<InputEvent>{key});
    EXPECT_EQ(rig.stream->nacks.all(), (std::vector<std::pair<uint32_t, std::vector<uint16_t>>>{{7, {1, 3}}}));
    EXPECT_EQ(rig.lifecycle->activityNotes.load(), 5);
    EXPECT_EQ(rig.replyPathMoves.all().size(), 5u);
}

TEST_F(DatagramIngressTest, TheSingleUDPPathTakesByItsKindAndChannel) {
    using Path = DatagramIngress::SingleUDPPath;
    const Bytes control = plain(PacketChannel::control, Bytes{1, 2, 3}, 1);
    struct Case {
        std::string name;
        Path path;
        bool controlTaken;
        bool expected;
        int controlDatagrams;
    };
    const std::vector<Case> cases = {
        {"not a single-UDP session", Path::none, true, false, 0},
        {"no reliable layer: taken and dropped", Path::rawOnly, false, true, 0},
        {"the reliable layer takes it", Path::reliable, true, true, 1},
        {"the reliable layer leaves it", Path::reliable, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IngressRig fake{c.path};
        fake.controlTaken = c.controlTaken;
        EXPECT_EQ(fake.ingress.handleIncomingSingleUDP(control, nullptr), c.expected);
        EXPECT_EQ(fake.controlDatagrams, c.controlDatagrams);
    }
}

TEST(DatagramIngressAloneTest, SealedSingleUDPMediaNeedsALiveSessionMigratesTheCallerAndAnswersPings) {
    IngressRig udp{IngressRig::Path::reliable};
    const auto offerSingle = [&](const Bytes& datagram, const SingleUDPMigration& migration) {
        return udp.ingress.handleIncomingSingleUDP(datagram, migration);
    };
    int migrations = 0;
    const SingleUDPMigration migrate = [&] { ++migrations; };
    const Bytes ping = sealed(PacketChannel::ping, asBytes("udp ping"), 1, 2, 99);
    EXPECT_FALSE(offerSingle(ping, migrate)) << "before the session is live";
    udp.giveKey();
    EXPECT_TRUE(offerSingle(ping, migrate));
    EXPECT_FALSE(offerSingle(ping, migrate)) << "a replay";
    EXPECT_FALSE(offerSingle(plain(PacketChannel::probe, asBytes("x"), 4), migrate)) << "the server answers probes";
    EXPECT_EQ(migrations, 1);
    using Reply = FakeTransport::Reply;
    EXPECT_EQ(udp.transport.replies(),
              (std::vector<Reply>{{PacketChannel::pong, toBytes("udp ping"), 99, 2, nullptr}}));

    const InputEvent click = InputEvent::mouseButton(0, true, 0.1f, 0.2f, 1);
    EXPECT_TRUE(offerSingle(sealed(PacketChannel::input, click.serialize(), 1), migrate));
    EXPECT_TRUE(offerSingle(
        sealed(PacketChannel::nack, NACKRequest{.frameID = 3, .missingFragIndices = {0}}.serialize(), 1), migrate));
    EXPECT_FALSE(offerSingle(sealed(PacketChannel::video, Bytes{1}, 1), migrate)) << "no action on this path";
    EXPECT_EQ(udp.inputs.all(), std::vector<InputEvent>{click});
    EXPECT_EQ(udp.stream->nacks.all().size(), 1u);
    EXPECT_TRUE(udp.replyPathMoves.all().empty()) << "only the media listener moves the reply path";
}

// The ingress through a whole session: a TCP session whose client's media
// datagrams arrive on recording flows.
class MediaIngressTest : public ::testing::Test {
  protected:
    void SetUp() override { std::tie(session, peer) = harness.makeTcpSession(); }

    bool offer(const Bytes& datagram, const std::shared_ptr<RecordingUdpFlow>& on) {
        const bool taken = session->handleIncomingUDP(datagram, on);
        harness.virtualRuntime().runUntilIdle();
        return taken;
    }
    std::vector<std::string> nackLines() const {
        std::vector<std::string> lines;
        for (const auto& name : harness.log.names()) {
            if (name.starts_with("stream.nack")) lines.push_back(name);
        }
        return lines;
    }

    SessionHarness harness;
    std::shared_ptr<HostSession> session;
    std::shared_ptr<InMemoryStreamPeer> peer;
    std::shared_ptr<RecordingUdpFlow> flow =
        std::make_shared<RecordingUdpFlow>(NetEndpoint{"::ffff:192.168.1.20", 50001});
};

TEST_F(MediaIngressTest, AProbeCounterIsApartFromTheSealedReplies) {
    for (uint32_t index = 1; index <= 3; ++index) ASSERT_TRUE(offer(plain(PacketChannel::probe, {}, index), flow));
    ASSERT_TRUE(commit(*session));
    ASSERT_TRUE(offer(sealed(PacketChannel::ping, asBytes("p"), 1), flow));
    auto pong = DatagramCodec(testCrypto(), DatagramCodec::Side::client).open(flow->sent().back());
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->header.sequence, 1u);
    session->close("test", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    EXPECT_FALSE(offer(sealed(PacketChannel::ping, asBytes("late"), 2), flow));
}

TEST_F(MediaIngressTest, InputReachesTheInjectorAndALossRequestTheStreamingSide) {
    ASSERT_TRUE(commit(*session));
    const MonotonicTime before =
        session->core().withState([](const SessionState& state) { return state.lastClientActivityTime; });
    harness.virtualRuntime().advance(std::chrono::seconds(3));
    const InputEvent key{InputEvent::KeyEvent{.keyCode = 12, .down = true}};
    ASSERT_TRUE(offer(sealed(PacketChannel::input, key.serialize(), 1), flow));
    ASSERT_TRUE(offer(
        sealed(PacketChannel::nack, NACKRequest{.frameID = 7, .missingFragIndices = {1, 3}}.serialize(), 1), flow));
    EXPECT_EQ(harness.injector->events(), std::vector<InputEvent>{key});
    EXPECT_EQ(nackLines(), std::vector<std::string>{"stream.nack(7: 1,3)"});
    session->core().withState(
        [&](const SessionState& state) { EXPECT_GE(state.lastClientActivityTime, before + std::chrono::seconds(3)); });
    harness.stream->streamState().withState(
        [](const StreamStateView& s) { EXPECT_TRUE(s.streaming.lastUserInteractionUptime > 0); });
}

TEST_F(MediaIngressTest, APongGoesOnTheReplyConnectionAndFollowsTheClientToItsNewFlow) {
    ASSERT_TRUE(commit(*session));
    auto fallback = std::make_shared<RecordingUdpFlow>(NetEndpoint{"192.168.1.20", 6000});
    session->core().withState([&](SessionState& state) { state.fallbackUDPConnection = fallback; });
    ASSERT_TRUE(offer(sealed(PacketChannel::input, InputEvent::mouseMoveAbs(0, 0).serialize(), 1), flow));
    ASSERT_TRUE(offer(sealed(PacketChannel::ping, asBytes("a"), 1), flow));
    auto moved = std::make_shared<RecordingUdpFlow>(NetEndpoint{"::ffff:192.168.1.20", 50002});
    ASSERT_TRUE(offer(sealed(PacketChannel::ping, asBytes("b"), 2), moved));
    EXPECT_EQ(flow->sent().size(), 1u);
    EXPECT_EQ(moved->sent().size(), 1u);
    EXPECT_TRUE(fallback->sent().empty());
    EXPECT_FALSE(flow->isCancelled()) << "the listener's flows are the server's to cancel";
}

// The single-UDP path, through the session's entry.
class SingleUDPIngressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = harness.makeSingleUDPSession();
        session->start();
        harness.virtualRuntime().runUntilIdle();
    }
    bool offer(const Bytes& datagram, const SingleUDPMigration& migration = nullptr) {
        const bool taken = session->handleIncomingSingleUDP(datagram, migration);
        harness.virtualRuntime().runUntilIdle();
        return taken;
    }
    static Bytes plainControl(ByteView rudpPayload, uint32_t sequence) {
        return plain(PacketChannel::control, rudpPayload, sequence);
    }
    static Bytes chunkDeclaring(uint16_t chunkCount, uint32_t messageID = 9, size_t bytes = 10) {
        Bytes payload = RUDPFramer::buildDataChunk(messageID, 0, 1, Bytes(bytes, 'x'));
        payload[7] = static_cast<uint8_t>(chunkCount >> 8);
        payload[8] = static_cast<uint8_t>(chunkCount);
        return payload;
    }

    SessionHarness harness;
    std::shared_ptr<HostSession> session;
};

TEST_F(SingleUDPIngressTest, PlainControlIsTakenByItsChunkCountBeforeTheHelloAndOnlyAsAnAcknowledgementAfter) {
    struct Case {
        std::string name;
        Bytes payload;
        bool beforeHello;
        bool afterHello;
    };
    const std::vector<Case> cases = {
        {"a chunk declaring 62 chunks", chunkDeclaring(62), true, false},
        {"a chunk declaring 63 chunks", chunkDeclaring(63), false, false},
        {"a one-chunk message", chunkDeclaring(1), true, false},
        {"an acknowledgement", RUDPFramer::buildAck(3, 0, 1), true, true},
        {"an empty payload", {}, false, false},
        {"an unknown subtype", Bytes{9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
    };
    uint32_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offer(plainControl(c.payload, ++sequence)), c.beforeHello);
    }
    ASSERT_TRUE(commit(*session));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " after the hello");
        EXPECT_EQ(offer(plainControl(c.payload, ++sequence)), c.afterHello);
    }
}

TEST_F(SingleUDPIngressTest, BeforeTheHelloThePeersReliableLayerHoldsAtMostItsCap) {
    const auto* udp = session->core().singleUDP();
    ASSERT_TRUE(udp);
    // 2,000 partial messages of 62 chunks, 1,000 bytes each: 2 MB offered.
    for (uint32_t message = 1; message <= 2000; ++message) {
        Bytes chunk = RUDPFramer::buildDataChunk(message, 0, 62, Bytes(1000, 'y'));
        (void)session->handleIncomingSingleUDP(plainControl(chunk, message), nullptr);
    }
    harness.virtualRuntime().runUntilIdle();
    const auto held = udp->rudp->debugState();
    EXPECT_LE(held.heldBytes, HostSessionInterface::singleUDPPreAuthReceiveCapBytes);
    EXPECT_GT(held.budgetDroppedChunks, 0u);
}

TEST_F(SingleUDPIngressTest, SealedMediaNeedsALiveSessionMigratesTheCallerAndAnswersPingsSealed) {
    int migrations = 0;
    const SingleUDPMigration migrate = [&] { ++migrations; };
    const Bytes ping = sealed(PacketChannel::ping, asBytes("udp ping"), 1, 2, 99);
    EXPECT_FALSE(offer(ping, migrate)) << "before the hello";
    ASSERT_TRUE(commit(*session));
    const auto before = harness.rawDatagrams().size();
    EXPECT_TRUE(offer(ping, migrate));
    EXPECT_FALSE(offer(ping, migrate)) << "a replay";
    EXPECT_FALSE(offer(withExtraByte(sealed(PacketChannel::ping, asBytes("x"), 2)), migrate));
    EXPECT_FALSE(offer(plain(PacketChannel::ping, asBytes("x"), 3), migrate));
    EXPECT_FALSE(offer(plain(PacketChannel::probe, asBytes("x"), 4), migrate)) << "the server answers probes";
    EXPECT_EQ(migrations, 1);

    const auto datagrams = harness.rawDatagrams();
    ASSERT_EQ(datagrams.size(), before + 1);
    auto pong = DatagramCodec(testCrypto(), DatagramCodec::Side::client).open(datagrams.back());
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->header.channel, PacketChannel::pong);
    EXPECT_EQ(pong->header.epoch, 2);
    EXPECT_EQ(pong->header.timestampUs, 99u);
    EXPECT_EQ(pong->payload, toBytes("udp ping"));

    const InputEvent click = InputEvent::mouseButton(0, true, 0.1f, 0.2f, 1);
    EXPECT_TRUE(offer(sealed(PacketChannel::input, click.serialize(), 1), migrate));
    EXPECT_TRUE(offer(sealed(PacketChannel::nack, NACKRequest{.frameID = 3, .missingFragIndices = {0}}.serialize(), 1),
                      migrate));
    EXPECT_FALSE(offer(sealed(PacketChannel::video, Bytes{1}, 1), migrate)) << "no action on this path";
    EXPECT_EQ(harness.injector->events(), std::vector<InputEvent>{click});
    EXPECT_TRUE(harness.logged("stream.nack(3: 0)"));
}

TEST_F(SingleUDPIngressTest, ATcpSessionTakesNothingOnTheSingleUDPPath) {
    auto [tcp, peer] = harness.makeTcpSession();
    ASSERT_TRUE(commit(*tcp));
    EXPECT_FALSE(tcp->handleIncomingSingleUDP(sealed(PacketChannel::ping, asBytes("x"), 1), nullptr));
}

}  // namespace
}  // namespace datagram_ingress_test
}  // namespace orvane::testing
