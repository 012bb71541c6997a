// The server's realtime path against the reference companion: the Python
// script seals every frame the server receives and opens every frame the
// server sends.

#include <gtest/gtest.h>

#include "core/bridge/KorvellBridgeServer.h"
#include "core/common/JsonCodingDetail.h"
#include "tests/core/bridge/support/BridgeServerFixture.h"
#include "tests/core/bridge/support/CompanionPacketJson.h"
#include "tests/core/bridge/support/ReferenceCompanion.h"
#include "tests/core/crypto/support/Hex.h"

namespace orvane {
namespace korvell_bridge_server_realtime_test {
namespace {

using namespace std::chrono_literals;
using json::Json;
using Packet = KorvellRealtimePacket;
using Calls = std::vector<std::string>;

const Packet move{Packet::Move{.dx = 3, .dy = 4, .dtMs = 0}};

Packet heartbeat(uint32_t seq) { return {Packet::Heartbeat{.seq = seq, .clientTimeMs = 1'715'000'000'000u + seq}}; }

class KorvellBridgeServerRealtimeTest : public testing::BridgeServerFixture {
  protected:
    void SetUp() override {
        auto started = testing::ReferenceCompanion::start();
        if (!started) GTEST_SKIP() << started.error();
        companion_ = std::move(*started);
    }

    // A frame the companion seals with the key and hash it derives itself.
    Bytes sealed(const KorvellBridgePairedDevice& device, const Packet& packet, uint64_t seq) {
        const Json answer = companion_->request({{"op", "sealFrame"},
                                                 {"secret", device.secretBase64},
                                                 {"deviceID", device.deviceID},
                                                 {"seq", seq},
                                                 {"salt", "QXC2"},
                                                 {"packet", testing::companionPacketJson(packet)}});
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return testing::fromHex(answer.value("frame", ""));
    }

    // What the companion makes of a frame we sent it.
    Json opened(const KorvellBridgePairedDevice& device, ByteView frame) {
        return companion_->request(
            {{"op", "openFrame"}, {"secret", device.secretBase64}, {"salt", "QXS2"}, {"frame", toHex(frame)}});
    }

    void forgetCallbacks() {
        recorder.takeCalls();
        recorder.takeEvents();
        recorder.takeStatuses();
    }

    const KorvellBridgePairedDevice phone = device("phone-Ω-1", "Phone");

  private:
    std::unique_ptr<testing::ReferenceCompanion> companion_;
};

TEST_F(KorvellBridgeServerRealtimeTest, AMoveIsForwardedOnceAndItsReplayRejected) {
    pair({phone});
    auto server = makeServer();
    const Bytes frame = sealed(phone, move, 1);
    EXPECT_EQ(server->processIncomingUDPDatagram(frame, arrival()), std::nullopt);
    EXPECT_EQ(recorder.takeCalls(), (Calls{"pointer", "input", "status"}));
    EXPECT_EQ(recorder.takeEvents(), std::vector{InputEvent::mouseMoveRel(10, 14)});

    EXPECT_EQ(server->processIncomingUDPDatagram(frame, arrival()), std::nullopt);
    EXPECT_TRUE(recorder.takeCalls().empty());
    const KorvellBridgeStatus status = server->currentStatus();
    EXPECT_EQ(status.acceptedPackets, 1u);
    EXPECT_EQ(status.rejectedPackets, 1u);
    EXPECT_EQ(status.pairedDevices.at(0).lastSeen, static_cast<double>(runtime.clock().wallUs()) / 1e6);
}

TEST_F(KorvellBridgeServerRealtimeTest, HeartbeatsAreAnsweredWithAcksTheCompanionOpens) {
    pair({phone});
    auto server = makeServer();
    server->updateRemoteContext({.hostName = "  Studio ", .frontWindowTitle = "Notes — 1"});
    for (uint64_t seq = 1; seq <= 2; ++seq) {
        SCOPED_TRACE(seq);
        const bool overPeerToPeer = seq == 2;
        const auto reply =
            server->processIncomingUDPDatagram(sealed(phone, heartbeat(40 + seq), seq),
                                               {.isAWDL = overPeerToPeer, .nowNs = runtime.clock().monotonicNs()});
        ASSERT_TRUE(reply);
        const Json ack = opened(phone, *reply);
        ASSERT_EQ(ack["ok"], true) << ack.dump();
        EXPECT_EQ(ack["deviceIDHash"], KorvellBridgeCrypto::deviceIDHash(phone.deviceID));
        EXPECT_EQ(ack["seq"], seq);  // our own numbering: 1, then 2, on a fresh store
        EXPECT_EQ(ack["packet"], testing::companionPacketJson(
                                     {Packet::Ack{.seq = static_cast<uint32_t>(40 + seq),
                                                  .echoClientTimeMs = 1'715'000'000'000u + 40 + seq,
                                                  .frontAppName = "iPad → Studio",  // no front app: the display name
                                                  .frontBundleID = "com.vardel.orvane.bridge",
                                                  .trusted = true,
                                                  .transportWireCode = static_cast<uint8_t>(overPeerToPeer ? 2 : 3),
                                                  .frontWindowTitle = "Notes — 1"}}));
    }
    EXPECT_EQ(recorder.takeCalls(), Calls{"status"});  // connected; no input
}

TEST_F(KorvellBridgeServerRealtimeTest, FramesOfUnknownOrRemovedDevicesAreRejectedAndIgnoredTypesAccepted) {
    const auto stranger = device("stranger", "Stranger");
    pair({phone});
    auto server = makeServer();
    EXPECT_FALSE(server->processIncomingUDPDatagram(sealed(stranger, move, 1), arrival()));
    EXPECT_EQ(server->currentStatus().rejectedPackets, 1u);
    EXPECT_TRUE(recorder.takeCalls().empty());

    // A type without a packet of its own: accepted, connected, nothing forwarded.
    EXPECT_FALSE(server->processIncomingUDPDatagram(sealed(phone, {Packet::Ignored{.typeRaw = 200}}, 1), arrival()));
    EXPECT_EQ(recorder.takeCalls(), Calls{"status"});
    EXPECT_EQ(server->currentStatus().acceptedPackets, 1u);

    server->unpairDevice(phone.deviceID);
    forgetCallbacks();
    EXPECT_FALSE(server->processIncomingUDPDatagram(sealed(phone, move, 2), arrival()));
    EXPECT_TRUE(recorder.takeCalls().empty());
    EXPECT_EQ(server->currentStatus().acceptedPackets, 1u);
    EXPECT_EQ(server->currentStatus().rejectedPackets, 2u);
}

TEST_F(KorvellBridgeServerRealtimeTest, ConnectedDevicePublicationsComeOnTheFirstFrameAndOnATrackChangeOnly) {
    pair({phone});
    auto server = makeServer();
    const auto flow = flowFrom("192.168.1.50");
    const KorvellBridgeTrack tracks[] = {KorvellBridgeTrack::release, KorvellBridgeTrack::release,
                                         KorvellBridgeTrack::dev, KorvellBridgeTrack::dev};
    uint64_t seq = 0;
    for (KorvellBridgeTrack track : tracks) {
        // Only the first frame names its flow; the others leave it remembered.
        ++seq;
        server->processIncomingUDPDatagram(sealed(phone, move, seq), arrival(track, seq == 1 ? flow : nullptr));
    }
    const auto published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].connectedDeviceName, "Phone");
    EXPECT_EQ(published[0].connectedTrack, KorvellBridgeTrack::release);
    EXPECT_EQ(published[1].connectedTrack, KorvellBridgeTrack::dev);
    ASSERT_TRUE(server->sendRumble(1, 1, 10, std::nullopt));
    EXPECT_EQ(network.takeSentDatagrams().size(), 1u);
}

TEST_F(KorvellBridgeServerRealtimeTest, RumblesCarryConsecutiveNumbersAndGoOutOnlyToTheActiveDevice) {
    const auto second = device("phone-2", "Second");
    pair({phone, second});
    auto server = makeServer();
    EXPECT_EQ(server->sendRumble(1, 1, 10, std::nullopt), std::nullopt);  // two devices, none active
    const auto flow = flowFrom("192.168.1.50");
    server->processIncomingUDPDatagram(sealed(phone, move, 1), arrival(KorvellBridgeTrack::release, flow));

    const auto first = server->sendRumble(200, 10, 250, std::nullopt);
    const auto next = server->sendRumble(0, 255, 65535, phone.deviceID);
    ASSERT_TRUE(first && next);
    const struct {
        const Bytes& frame;
        uint64_t seq;
        Packet::GamepadRumble rumble;
    } expected[] = {{*first, 1, {200, 10, 250}}, {*next, 2, {0, 255, 65535}}};
    for (const auto& each : expected) {
        SCOPED_TRACE(each.seq);
        const Json rumble = opened(phone, each.frame);
        ASSERT_EQ(rumble["ok"], true) << rumble.dump();
        EXPECT_EQ(rumble["seq"], each.seq);
        EXPECT_EQ(rumble["packet"], testing::companionPacketJson({each.rumble}));
    }
    auto sent = network.takeSentDatagrams();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, *first);
    EXPECT_EQ(sent[1].bytes, *next);

    // Another paired device is sealed for but not sent to; no such device, nothing.
    const auto other = server->sendRumble(5, 5, 5, second.deviceID);
    ASSERT_TRUE(other);
    EXPECT_EQ(opened(second, *other)["seq"], 1);
    EXPECT_EQ(server->sendRumble(5, 5, 5, "ghost"), std::nullopt);
    EXPECT_TRUE(network.takeSentDatagrams().empty());

    // Silent for 10.5 s: still the target, no longer sent.
    runtime.advance(10500ms);
    server->flushStaleHeldButtons(runtime.clock().monotonicNs(), 8, 1.2);
    const auto silent = server->sendRumble(1, 2, 3, std::nullopt);
    ASSERT_TRUE(silent);
    EXPECT_EQ(opened(phone, *silent)["seq"], 3);
    EXPECT_TRUE(network.takeSentDatagrams().empty());
}

TEST_F(KorvellBridgeServerRealtimeTest, ARestartedServerRefusesEveryFrameTheOldOneAcceptedAndAcksAboveItsNumbers) {
    pair({phone});
    const KorvellSendMarkStore records(folder / "records");
    const auto key = *KorvellBridgeCrypto::deriveUDPSessionKey(phone.secretBase64);
    std::vector<Bytes> accepted;
    uint64_t oldAckSeq = 0;
    {
        auto server = makeServer();
        const auto feed = [&](const Packet& packet) {
            const Bytes frame = sealed(phone, packet, accepted.size() + 1);
            auto reply = server->processIncomingUDPDatagram(frame, arrival());
            accepted.push_back(frame);
            runtime.runUntilIdle();  // lets a due save of the highest number run
            return reply;
        };
        // Saved at once, then at most once a second while frames arrive.
        feed(move);
        EXPECT_EQ(records.loadHighestAccepted(key).value(), std::optional<uint64_t>(1));
        for (int i = 0; i < 3; ++i) feed(move);
        EXPECT_EQ(records.loadHighestAccepted(key).value(), std::optional<uint64_t>(1));
        runtime.advance(1s);
        const auto ack = feed(heartbeat(7));
        ASSERT_TRUE(ack);
        oldAckSeq = opened(phone, *ack)["seq"].get<uint64_t>();
        EXPECT_EQ(records.loadHighestAccepted(key).value(), std::optional<uint64_t>(5));
        feed(move);
        EXPECT_EQ(server->currentStatus().acceptedPackets, 6u);
    }
    // Teardown saved the last one.
    EXPECT_EQ(records.loadHighestAccepted(key).value(), std::optional<uint64_t>(6));

    auto restarted = makeServer();
    forgetCallbacks();
    for (const Bytes& frame : accepted) EXPECT_FALSE(restarted->processIncomingUDPDatagram(frame, arrival()));
    EXPECT_EQ(restarted->currentStatus().rejectedPackets, accepted.size());
    EXPECT_EQ(restarted->currentStatus().acceptedPackets, 0u);
    EXPECT_TRUE(recorder.takeCalls().empty());

    const auto ack = restarted->processIncomingUDPDatagram(sealed(phone, heartbeat(8), accepted.size() + 1), arrival());
    ASSERT_TRUE(ack);
    EXPECT_EQ(restarted->currentStatus().acceptedPackets, 1u);
    EXPECT_GT(opened(phone, *ack)["seq"].get<uint64_t>(), oldAckSeq);
}

}  // namespace
}  // namespace korvell_bridge_server_realtime_test
}  // namespace orvane
