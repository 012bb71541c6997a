#include <gtest/gtest.h>

#include "core/common/Log.h"
#include "core/transport/DatagramCodec.h"
#include "host/session/RefusedPeerLog.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class UsbBindingTest : public ::testing::Test {
  protected:
    void startWith(const ControlMessage& promoting) {
        session = harness.makeUSBSession(channel);
        session->startUSB(jsonBytes(promoting));
        harness.virtualRuntime().runUntilIdle();
    }
    Bytes sealedDatagram(PacketChannel channel, uint32_t sequence, uint8_t epoch, ByteView payload,
                         uint32_t timestampUs = 0) {
        return *DatagramCodec(crypto, DatagramCodec::Side::client)
                    .seal(PacketHeader::make(channel, {}, epoch, 0, sequence, timestampUs), payload);
    }
    void deliverMedia(const Bytes& datagram) {
        channel->deliver(USBFrameType::mediaDatagram, datagram);
        harness.virtualRuntime().runUntilIdle();
    }

    SessionHarness harness;
    std::shared_ptr<FakeUSBChannel> channel = std::make_shared<FakeUSBChannel>(7);
    std::shared_ptr<HostSession> session;
    PairingCrypto crypto = testCrypto();
};

TEST_F(UsbBindingTest, AUSBSessionNamesItsDeviceAndPath) {
    session = harness.makeUSBSession(channel);
    EXPECT_EQ(session->remoteIPAddress(), "usb-7");
    EXPECT_EQ(session->core().withState([](const SessionState& state) { return state.activePath; }),
              NetworkPathKind::usbDirect);
}

TEST_F(UsbBindingTest, FramesQueuedBeforeAttachmentFollowThePromotingFrameInOrder) {
    harness.commitOnHello = false;
    for (uint64_t stamp : {1, 2}) {
        channel->deliver(USBFrameType::control, jsonBytes(ControlMessage::Heartbeat{.timestampUs = stamp}));
    }
    channel->deliver(USBFrameType::keepalive, {});
    channel->deliver(USBFrameType::control, jsonBytes(ControlMessage::Heartbeat{.timestampUs = 3}));
    harness.virtualRuntime().advance(5s);
    const MonotonicTime attachTime = harness.runtime().clock().monotonicNow();
    startWith(ControlMessage::Heartbeat{.timestampUs = 0});
    const auto dispatched = harness.dispatchedMessages();
    ASSERT_EQ(dispatched.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dispatched[i], ControlMessage(ControlMessage::Heartbeat{.timestampUs = i}));
    }
    EXPECT_EQ(session->core().withState([](const SessionState& state) { return state.lastClientActivityTime; }),
              attachTime);
    // Live frames after attachment go the same way.
    channel->deliver(USBFrameType::control, jsonBytes(ControlMessage::Heartbeat{.timestampUs = 4}));
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(harness.dispatchedMessages().size(), 5u);
}

TEST_F(UsbBindingTest, HelloLiftsTheChannelsPreAuthenticationLimits) {
    startWith(helloMessage());
    EXPECT_TRUE(session->flags().isAuthenticated);
    EXPECT_TRUE(channel->isAuthenticated());
}

TEST_F(UsbBindingTest, APingIsAnsweredWithASealedPongInAMediaDatagramFrame) {
    startWith(helloMessage());
    deliverMedia(sealedDatagram(PacketChannel::ping, 41, 1, asBytes("tick"), 123456));
    const auto frames = channel->writtenFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, USBFrameType::mediaDatagram);
    auto pong = DatagramCodec(crypto, DatagramCodec::Side::client).open(frames.back().payload);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->header.channel, PacketChannel::pong);
    EXPECT_EQ(pong->header.sequence, 1u);
    EXPECT_EQ(pong->header.epoch, 1);
    EXPECT_EQ(pong->header.timestampUs, 123456u);
    EXPECT_EQ(pong->payload, Bytes({'t', 'i', 'c', 'k'}));
}

TEST_F(UsbBindingTest, AReplayedInputIsInjectedOnceAndEachChannelAndEpochHasItsOwnWindow) {
    startWith(helloMessage());
    const Bytes press = InputEvent::keyEvent(4, true, {}).serialize();
    deliverMedia(sealedDatagram(PacketChannel::input, 9, 1, press));
    deliverMedia(sealedDatagram(PacketChannel::input, 9, 1, press));
    EXPECT_EQ(harness.injector->events().size(), 1u);
    deliverMedia(sealedDatagram(PacketChannel::input, 9, 2, press));
    EXPECT_EQ(harness.injector->events().size(), 2u);
    const double interaction =
        session->core().withState([](const SessionState& state) { return state.streaming.lastUserInteractionUptime; });
    EXPECT_GT(interaction, 0);
}

TEST_F(UsbBindingTest, MalformedPlainEarlyAndCutDatagramsAreDropped) {
    const Bytes press = InputEvent::keyEvent(4, true, {}).serialize();
    // Before the hello: not yet authenticated.
    startWith(ControlMessage::Heartbeat{.timestampUs = 1});
    deliverMedia(sealedDatagram(PacketChannel::input, 1, 1, press));
    EXPECT_TRUE(harness.injector->events().empty());
    channel->deliver(USBFrameType::control, jsonBytes(helloMessage()));
    harness.virtualRuntime().runUntilIdle();
    ASSERT_TRUE(session->flags().isAuthenticated);

    Bytes cut = sealedDatagram(PacketChannel::input, 2, 1, press);
    cut.pop_back();
    Bytes plain =
        PacketHeader::make(PacketChannel::input, {}, 1, static_cast<uint16_t>(press.size()), 3, 0).serialize();
    plain.insert(plain.end(), press.begin(), press.end());
    for (const Bytes& bad : {cut, plain, Bytes(10, 0)}) deliverMedia(bad);
    EXPECT_TRUE(harness.injector->events().empty());
}

TEST_F(UsbBindingTest, AFirstFrameOfAnUnknownKindClosesButALaterOneIsIgnored) {
    ScopedLogCapture log;
    const Bytes unknown = {'{', '"', 'n', 'o', 'p', 'e', '"', ':', '{', '}', '}'};
    session = harness.makeUSBSession(channel);
    session->startUSB(unknown);
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Invalid initial USB control frame"}});
    EXPECT_EQ(channel->closeReason(), "Invalid initial USB control frame");
    // Before the hello the device is anybody's: its refusal is logged.
    const auto refused = log->messages(RefusedPeerLog::loggerTag);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].starts_with("refused usb-")) << refused[0];
    EXPECT_TRUE(refused[0].ends_with(": Invalid initial USB control frame")) << refused[0];

    SessionHarness other;
    auto secondChannel = std::make_shared<FakeUSBChannel>();
    auto second = other.makeUSBSession(secondChannel);
    second->startUSB(jsonBytes(helloMessage()));
    other.virtualRuntime().runUntilIdle();
    secondChannel->deliver(USBFrameType::control, unknown);
    secondChannel->deliver(USBFrameType::control, {'{'});
    other.virtualRuntime().runUntilIdle();
    const auto disconnects = other.disconnectList();
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_TRUE(disconnects[0].reason.starts_with("USB control decode error: ")) << disconnects[0].reason;
    // After it, the close is the client's own and logged as such by the server.
    EXPECT_EQ(log->messages(RefusedPeerLog::loggerTag).size(), 1u);
}

TEST_F(UsbBindingTest, AChannelClosedBeforeAttachmentClosesTheSession) {
    session = harness.makeUSBSession(channel);
    channel->close("cable pulled");
    session->startUSB(jsonBytes(helloMessage()));
    harness.virtualRuntime().runUntilIdle();
    const auto disconnects = harness.disconnectList();
    ASSERT_FALSE(disconnects.empty());
    EXPECT_EQ(disconnects[0].reason, "USB 连接已断开");
}

TEST_F(UsbBindingTest, WithoutAHelloTheHandshakeDeadlineClosesTheChannel) {
    harness.commitOnHello = false;
    startWith(ControlMessage::Heartbeat{.timestampUs = 1});
    harness.virtualRuntime().advance(8s);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"TCP handshake timeout"}});
    EXPECT_EQ(channel->closeReason(), "TCP handshake timeout");
}

TEST_F(UsbBindingTest, SeatInputGoesToTheGuestOrElseToTheSeatView) {
    startWith(helloMessage());
    session->core().withState(
        [](SessionState& state) { state.streaming.activeConfig.mode = CaptureMode::isolatedSeat; });
    const Bytes press = InputEvent::keyEvent(4, true, {}).serialize();
    harness.seat->guestConnected = true;
    deliverMedia(sealedDatagram(PacketChannel::input, 1, 1, press));
    EXPECT_EQ(harness.seat->sentToGuest, std::vector<Bytes>{press});
    harness.seat->guestConnected = false;
    deliverMedia(sealedDatagram(PacketChannel::input, 2, 1, press));
    EXPECT_EQ(harness.seat->injectedIntoView.size(), 1u);
    EXPECT_TRUE(harness.injector->events().empty());
    // The guest's key presses are not the Mac user's: no interaction noted.
    EXPECT_EQ(
        session->core().withState([](const SessionState& state) { return state.streaming.lastUserInteractionUptime; }),
        0);
}

}  // namespace
}  // namespace orvane::testing
