#include <gtest/gtest.h>

#include "core/transport/DatagramCodec.h"
#include "core/transport/RUDPFramer.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/ChannelRig.h"
#include "support/ControlFrames.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A control channel on the single-UDP path and a client with its own
// reliable layer, whose payloads go straight into the channel and which
// reassembles what the channel sent through the raw-send callback. The
// rig's dispatcher commits a hello and sends the plain welcome.
class SingleUDPControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        channelSide =
            ChannelRig::make(runtime, SingleUDPTransport{.rawSend =
                                                             [this](ByteView datagram) {
                                                                 rawSent.emplace_back(datagram.begin(), datagram.end());
                                                                 return true;
                                                             },
                                                         .rudp = RUDPSession::create(runtime)});
        channelSide->onDispatch = [this](const ControlMessage& message) {
            if (!message.get<ControlMessage::Hello>()) return;
            if (channelSide->channel.commitAuthentication({.crypto = crypto,
                                                           .deviceName = "iPad Pro",
                                                           .capabilities = {},
                                                           .negotiatedConfig = StreamConfig{}})) {
                channelSide->channel.sendWelcomeAndSwitchSealing(ControlMessage::Welcome{.hostName = "Studio"}, false);
            }
        };
        client = RUDPSession::create(runtime);
        // The client's payloads reach the channel as control datagrams of
        // the punch port, sealed when the layer asks for it.
        client->onSendRUDPPayload = [this](ByteView payload, bool encrypted) {
            offered.push_back(channelSide->channel.handleIncomingSingleUDPControl(
                clientDatagram(payload, encrypted, ++clientSequence), [this] { ++migrations; }));
        };
        client->onCompleteMessageWithProtection = [this](ByteView message, bool wasEncrypted) {
            auto decoded = ControlFraming::decodeWholeMessageLenient(message);
            if (decoded && *decoded) received.push_back({**decoded, wasEncrypted});
        };
        client->start();
        channelSide->channel.start();
    }
    void TearDown() override { client->stop(); }

    Bytes clientDatagram(ByteView payload, bool encrypted, uint32_t sequence) {
        PacketFlags flags;
        flags.insert(PacketFlags::reliable);
        const auto header =
            PacketHeader::make(PacketChannel::control, flags, 1, static_cast<uint16_t>(payload.size()), sequence, 0);
        if (encrypted) return *DatagramCodec(crypto, DatagramCodec::Side::client).seal(header, payload);
        Bytes datagram = header.serialize();
        datagram.insert(datagram.end(), payload.begin(), payload.end());
        return datagram;
    }

    // Opens what the channel sent since the last call and feeds the client.
    void pump() {
        runtime.runUntilIdle();
        for (; consumed < rawSent.size(); ++consumed) {
            const Bytes& datagram = rawSent[consumed];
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
        runtime.runUntilIdle();
    }
    void clientSends(const ControlMessage& message, bool sealed) { clientSendsText(*message.encode(), sealed); }
    void clientSendsText(const std::string& json, bool sealed) {
        ASSERT_TRUE(client->enqueueMessage(asBytes(json), sealed));
        pump();
    }

    struct Received {
        ControlMessage message;
        bool wasEncrypted = false;
    };

    VirtualRuntime runtime;
    std::vector<Bytes> rawSent;
    std::shared_ptr<ChannelRig> channelSide;
    std::shared_ptr<RUDPSession> client;
    PairingCrypto crypto = testCrypto();
    std::vector<Received> received;
    std::vector<PacketHeader> headers;
    size_t consumed = 0;
    uint32_t clientSequence = 0;
    std::vector<bool> offered;
    int migrations = 0;  // sealed datagrams taken, each of which may move the peer's address
};

TEST_F(SingleUDPControlTest, PlainMessagesOtherThanHelloAreDroppedAndOnlyWelcomeAndRejectionGoPlain) {
    clientSends(ControlMessage::StartStream{}, false);
    EXPECT_TRUE(channelSide->dispatched().empty());
    EXPECT_EQ(channelSide->refusals(), std::vector<std::string>{"a plain control message other than the hello"});
    EXPECT_EQ(offered, std::vector<bool>{true});  // taken by the layer, then dropped as plain
    clientSends(helloMessage(), false);
    ASSERT_EQ(channelSide->dispatched().size(), 1u);
    ASSERT_TRUE(channelSide->isAuthenticated());

    ASSERT_TRUE(channelSide->channel.sendControl(ControlMessage::AuthRejected{.reason = "later"}));
    ASSERT_TRUE(channelSide->channel.sendControl(ControlMessage::DisplayList{}));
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

// A plain hello that is JSON but lacks its fields is skipped like any
// unknown message, and logged as a refusal.
TEST_F(SingleUDPControlTest, APlainHelloWithoutItsFieldsIsRefusedAndLogged) {
    clientSendsText(R"({"hello":{}})", false);
    EXPECT_TRUE(channelSide->dispatched().empty());
    EXPECT_EQ(channelSide->refusals(),
              std::vector<std::string>{"unreadable control message: a JSON object that is no known message"});
    EXPECT_FALSE(channelSide->isAuthenticated());
}

// A sealed chunk is taken only when it passes the session's replay check,
// and only then may the peer's address move.
TEST_F(SingleUDPControlTest, AfterTheHelloAPlainChunkIsRefusedAndASealedOneTakenWhenFresh) {
    clientSends(helloMessage(), false);
    const Bytes chunk = RUDPFramer::buildDataChunk(77, 0, 1, jsonBytes(ControlMessage::Heartbeat{.timestampUs = 1}));
    EXPECT_FALSE(channelSide->channel.handleIncomingSingleUDPControl(clientDatagram(chunk, false, 500), nullptr));
    channelSide->acceptsFresh = false;
    EXPECT_FALSE(channelSide->channel.handleIncomingSingleUDPControl(clientDatagram(chunk, true, 501), nullptr));
    EXPECT_EQ(channelSide->freshChecks(), std::vector<uint32_t>{501});
    EXPECT_EQ(migrations, 0);
    channelSide->acceptsFresh = true;
    clientSends(ControlMessage::Heartbeat{.timestampUs = 2}, true);
    EXPECT_TRUE(offered.back());
    EXPECT_GE(migrations, 1);
    EXPECT_EQ(channelSide->dispatched().back(), ControlMessage(ControlMessage::Heartbeat{.timestampUs = 2}));
}

TEST_F(SingleUDPControlTest, ASealedSendBeforeTheKeyUsesASequenceButSendsNothing) {
    ASSERT_TRUE(channelSide->channel.sendControl(ControlMessage::DisplayList{}));
    runtime.runUntilIdle();
    EXPECT_TRUE(rawSent.empty());
    ASSERT_TRUE(channelSide->channel.sendControl(ControlMessage::AuthRejected{.reason = "no"}));
    pump();
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.front().sequence, 2u);
}

TEST_F(SingleUDPControlTest, AMessageOverTheReliableLayersLimitIsRefusedAndLogged) {
    clientSends(helloMessage(), false);
    const ControlMessage huge = ControlMessage::ClipboardText{.text = std::string(9'000'000, 'x'), .changeCount = 1};
    EXPECT_EQ(channelSide->channel.sendControl(huge), std::unexpected(ControlSendError::tooLargeForTransport));
    ASSERT_EQ(channelSide->logLines().size(), 1u);
    EXPECT_TRUE(channelSide->logLines()[0].starts_with("Control message clipboardText ("));
    EXPECT_TRUE(
        channelSide->logLines()[0].ends_with("bytes) refused: single-UDP messages carry at most 8683520 bytes"));
    EXPECT_TRUE(channelSide->channel.sendControl(ControlMessage::DisplayList{}));
}

TEST_F(SingleUDPControlTest, APongIsSealedUnderTheNextReplySequence) {
    clientSends(helloMessage(), false);
    const auto before = rawSent.size();
    channelSide->channel.sendSingleUDPReply(PacketChannel::pong, asBytes("ping!"), 777, 1);
    runtime.runUntilIdle();
    ASSERT_EQ(rawSent.size(), before + 1);
    auto opened = DatagramCodec(crypto, DatagramCodec::Side::client).open(rawSent.back());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->header.channel, PacketChannel::pong);
    EXPECT_EQ(opened->header.sequence, 1u);
    EXPECT_EQ(opened->header.timestampUs, 777u);
    EXPECT_EQ(opened->payload, Bytes(asBytes("ping!").begin(), asBytes("ping!").end()));
}

}  // namespace
}  // namespace orvane::testing
