#include <gtest/gtest.h>

#include "core/common/Log.h"
#include "core/transport/DatagramCodec.h"
#include "core/transport/RUDPFramer.h"
#include "host/session/RefusedPeerLog.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A client on the single-UDP path: its own reliable layer, whose payloads go
// straight into the session's, and which reassembles what the session sent
// through the raw-send callback.
class SingleUDPControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = harness.makeSingleUDPSession();
        client = RUDPSession::create(harness.runtime());
        // The client's payloads reach the session as control datagrams of
        // the punch port, sealed when the layer asks for it.
        client->onSendRUDPPayload = [this](ByteView payload, bool encrypted) {
            PacketFlags flags;
            flags.insert(PacketFlags::reliable);
            const auto header = PacketHeader::make(PacketChannel::control, flags, 1,
                                                   static_cast<uint16_t>(payload.size()), ++clientSequence, 0);
            Bytes datagram;
            if (encrypted) {
                datagram = *DatagramCodec(crypto, DatagramCodec::Side::client).seal(header, payload);
            } else {
                datagram = header.serialize();
                datagram.insert(datagram.end(), payload.begin(), payload.end());
            }
            offered.push_back(session->handleIncomingSingleUDP(datagram, nullptr));
        };
        client->onCompleteMessageWithProtection = [this](ByteView message, bool wasEncrypted) {
            auto decoded = ControlFraming::decodeWholeMessageLenient(message);
            if (decoded && *decoded) received.push_back({**decoded, wasEncrypted});
        };
        client->start();
        session->start();
    }
    void TearDown() override { client->stop(); }

    // Opens what the session sent since the last call and feeds the client.
    void pump() {
        harness.virtualRuntime().runUntilIdle();
        const auto datagrams = harness.rawDatagrams();
        for (; consumed < datagrams.size(); ++consumed) {
            const Bytes& datagram = datagrams[consumed];
            auto header = PacketHeader::deserialize(datagram);
            ASSERT_TRUE(header);
            headers.push_back(*header);
            if (!header->flags.contains(PacketFlags::encrypted)) {
                client->ingest(ByteView(datagram).subspan(PacketHeader::byteSize), false);
                continue;
            }
            auto opened = DatagramCodec(crypto, DatagramCodec::Side::client).open(datagram);
            ASSERT_TRUE(opened);
            client->ingest(opened->payload, true);
        }
        harness.virtualRuntime().runUntilIdle();
    }
    void clientSends(const ControlMessage& message, bool sealed) {
        ASSERT_TRUE(client->enqueueMessage(asBytes(*message.encode()), sealed));
        pump();
    }

    struct Received {
        ControlMessage message;
        bool wasEncrypted = false;
    };

    SessionHarness harness;
    std::shared_ptr<HostSession> session;
    std::shared_ptr<RUDPSession> client;
    PairingCrypto crypto = testCrypto();
    std::vector<Received> received;
    std::vector<PacketHeader> headers;
    size_t consumed = 0;
    uint32_t clientSequence = 0;
    std::vector<bool> offered;
};

TEST_F(SingleUDPControlTest, PlainMessagesOtherThanHelloAreDroppedAndOnlyWelcomeAndRejectionGoPlain) {
    ScopedLogCapture log;
    clientSends(ControlMessage::StartStream{}, false);
    EXPECT_TRUE(harness.dispatchedMessages().empty());
    const auto refused = log->messages(RefusedPeerLog::loggerTag);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].ends_with(": a plain control message other than the hello")) << refused[0];
    EXPECT_EQ(offered, std::vector<bool>{true});  // taken by the layer, then dropped as plain
    clientSends(helloMessage(), false);
    ASSERT_EQ(harness.dispatchedMessages().size(), 1u);
    ASSERT_TRUE(session->flags().isAuthenticated);

    session->sendControl(ControlMessage::AuthRejected{.reason = "later"});
    session->sendControl(ControlMessage::DisplayList{});
    pump();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(received[0].message.get<ControlMessage::Welcome>());
    EXPECT_FALSE(received[0].wasEncrypted);
    EXPECT_TRUE(received[1].message.get<ControlMessage::AuthRejected>());
    EXPECT_FALSE(received[1].wasEncrypted);
    EXPECT_TRUE(received[2].message.get<ControlMessage::DisplayList>());
    EXPECT_TRUE(received[2].wasEncrypted);
    for (const auto& header : headers) {
        EXPECT_EQ(header.channel, PacketChannel::control);
        EXPECT_TRUE(header.flags.contains(PacketFlags::reliable));
        EXPECT_EQ(header.epoch, 1);
    }
}

TEST_F(SingleUDPControlTest, AfterTheHelloAPlainDataChunkIsRefusedAndASealedOneTaken) {
    clientSends(helloMessage(), false);
    PacketFlags reliable;
    reliable.insert(PacketFlags::reliable);
    const Bytes chunk = RUDPFramer::buildDataChunk(77, 0, 1, jsonBytes(ControlMessage::Heartbeat{.timestampUs = 1}));
    Bytes plain = PacketHeader::make(PacketChannel::control, reliable, 1, static_cast<uint16_t>(chunk.size()), 500, 0)
                      .serialize();
    plain.insert(plain.end(), chunk.begin(), chunk.end());
    EXPECT_FALSE(session->handleIncomingSingleUDP(plain, nullptr));
    clientSends(ControlMessage::Heartbeat{.timestampUs = 2}, true);
    EXPECT_TRUE(offered.back());
    EXPECT_EQ(harness.dispatchedMessages().back(), ControlMessage(ControlMessage::Heartbeat{.timestampUs = 2}));
}

TEST_F(SingleUDPControlTest, ASealedSendBeforeTheKeyUsesASequenceButSendsNothing) {
    session->sendControl(ControlMessage::DisplayList{});
    harness.virtualRuntime().runUntilIdle();
    EXPECT_TRUE(harness.rawDatagrams().empty());
    session->sendControl(ControlMessage::AuthRejected{.reason = "no"});
    pump();
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.front().sequence, 2u);
}

TEST_F(SingleUDPControlTest, AMessageOverTheReliableLayersLimitIsRefusedAndLogged) {
    clientSends(helloMessage(), false);
    const ControlMessage huge = ControlMessage::ClipboardText{.text = std::string(9'000'000, 'x'), .changeCount = 1};
    EXPECT_EQ(session->core().sendControl(huge), std::unexpected(ControlSendError::tooLargeForTransport));
    EXPECT_TRUE(harness.logged("Control message clipboardText ("));
    EXPECT_TRUE(harness.logged("bytes) refused: single-UDP messages carry at most 8683520 bytes"));
    EXPECT_TRUE(session->core().sendControl(ControlMessage::DisplayList{}));
}

TEST_F(SingleUDPControlTest, APongIsSealedUnderTheNextReplySequence) {
    clientSends(helloMessage(), false);
    const auto before = harness.rawDatagrams().size();
    session->core().control.sendSingleUDPReply(PacketChannel::pong, asBytes("ping!"), 777, 1);
    harness.virtualRuntime().runUntilIdle();
    const auto datagrams = harness.rawDatagrams();
    ASSERT_EQ(datagrams.size(), before + 1);
    auto opened = DatagramCodec(crypto, DatagramCodec::Side::client).open(datagrams.back());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->header.channel, PacketChannel::pong);
    EXPECT_EQ(opened->header.sequence, 1u);
    EXPECT_EQ(opened->header.timestampUs, 777u);
    EXPECT_EQ(opened->payload, Bytes(asBytes("ping!").begin(), asBytes("ping!").end()));
}

}  // namespace
}  // namespace orvane::testing
