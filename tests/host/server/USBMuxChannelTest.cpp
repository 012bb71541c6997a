#include "host/server/USBMuxChannel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "core/control/USBControlFraming.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

Bytes framed(USBFrameType type, Bytes payload = {}) { return USBStreamFraming::encode(type, payload); }
Bytes controlFrame(std::string_view json) { return framed(USBFrameType::control, Bytes(json.begin(), json.end())); }

class USBMuxChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto [near, far] = InMemoryStreamConnection::makePair({"/var/run/usbmuxd", 0});
        device = far;
        near->start(queue);
        channel = USBMuxChannel::create(
            runtime,
            {.deviceID = 4,
             .serialNumber = "SERIAL",
             .connection = near,
             .readQueue = queue,
             .onPromotedToSession = [this](std::shared_ptr<USBMuxChannel>,
                                           Bytes payload) { promotions.emplace_back(payload.begin(), payload.end()); },
             .onChannelClosedForWatcher = [this](int64_t, const USBMuxChannel*) { ++watcherCloses; }});
        channel->start({.hostID = "HOST-1", .hostName = "Studio", .hostOS = "macOS"});
        runtime.runUntilIdle();
    }
    void TearDown() override {
        channel->close("test over");
        channel.reset();
        runtime.runUntilIdle();
    }

    // What the host wrote after its beacon.
    Bytes writtenAfterBeacon() {
        const Bytes all = device->received();
        const Bytes beacon =
            *USBControlFraming::encodeBeacon({.hostID = "HOST-1", .hostName = "Studio", .hostOS = "macOS"});
        EXPECT_GE(all.size(), beacon.size());
        EXPECT_TRUE(std::equal(beacon.begin(), beacon.end(), all.begin()));
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(beacon.size()), all.end());
    }

    void attach() {
        channel->attachSessionConsumer(
            [this](USBFrameType type, const Bytes& payload) {
                frames.push_back({type, payload});
            },
            [this](const std::string& reason) { sessionCloses.push_back(reason); });
    }

    VirtualRuntime runtime;
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("com.vardel.orvane.usb.rx.4");
    std::shared_ptr<InMemoryStreamPeer> device;
    std::shared_ptr<USBMuxChannel> channel;
    std::vector<std::string> promotions;
    std::vector<USBFrame> frames;
    std::vector<std::string> sessionCloses;
    int watcherCloses = 0;
};

TEST_F(USBMuxChannelTest, BeaconAtOnceThenKeepalivesEveryThreeSecondsUntilPromotion) {
    EXPECT_TRUE(writtenAfterBeacon().empty());
    const Bytes keepalive{0x05, 0, 0, 0, 0};
    for (int tick = 1; tick <= 3; ++tick) {
        SCOPED_TRACE(tick);
        runtime.advance(2999ms);
        EXPECT_EQ(writtenAfterBeacon().size(), 5u * static_cast<size_t>(tick - 1));
        runtime.advance(1ms);
        const Bytes written = writtenAfterBeacon();
        ASSERT_EQ(written.size(), 5u * static_cast<size_t>(tick));
        EXPECT_EQ(Bytes(written.end() - 5, written.end()), keepalive);
    }
    // Beacons and keep-alives of the device are ignored; its first control
    // frame promotes and stops the keep-alive.
    device->send(framed(USBFrameType::keepalive));
    device->send(framed(USBFrameType::beacon, Bytes{'{', '}'}));
    device->send(controlFrame(R"({"heartbeat":{}})"));
    runtime.advance(30s);
    EXPECT_EQ(promotions, std::vector<std::string>{R"({"heartbeat":{}})"});
    EXPECT_EQ(writtenAfterBeacon().size(), 15u);
    EXPECT_TRUE(channel->debugState().hasPromoted);
}

TEST_F(USBMuxChannelTest, SixtyFourQueuedFramesReplayInOrderAndASixtyFifthCloses) {
    device->send(controlFrame(R"({"hello":1})"));
    Bytes burst;
    for (uint8_t i = 0; i < 64; ++i) {
        const Bytes frame = framed(USBFrameType::control, Bytes{i});
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    device->send(burst);
    runtime.runUntilIdle();
    EXPECT_EQ(channel->debugState().queuedSessionFrames, 64u);
    attach();
    ASSERT_EQ(frames.size(), 64u);
    for (uint8_t i = 0; i < 64; ++i) EXPECT_EQ(frames[i].payload, Bytes{i});
    // Attached now: frames go straight through.
    device->send(framed(USBFrameType::keepalive));
    runtime.runUntilIdle();
    EXPECT_EQ(frames.size(), 65u);
    EXPECT_TRUE(sessionCloses.empty());
}

TEST_F(USBMuxChannelTest, ASixtyFifthFrameBeforeAttachingCloses) {
    device->send(controlFrame(R"({"hello":1})"));
    for (int i = 0; i < 65; ++i) device->send(framed(USBFrameType::keepalive));
    runtime.runUntilIdle();
    EXPECT_TRUE(channel->debugState().isClosed);
    EXPECT_TRUE(device->isCancelled());
    EXPECT_EQ(watcherCloses, 1);
    attach();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(sessionCloses, std::vector<std::string>{"USB 连接已断开"});
}

TEST_F(USBMuxChannelTest, FramingErrorsClose) {
    struct Case {
        Bytes bytes;
        std::string reason;
    };
    const std::vector<Case> cases{
        {framed(USBFrameType::mediaDatagram),
         "USB framing error: Unexpected media frame (3) before USB authentication"},
        {Bytes{9, 0, 0, 0, 0}, "USB framing error: Invalid USB frame type (9)"},
        {Bytes{2, 0, 1, 0, 1}, "USB framing error: USB frame length out of bounds (65537 bytes, limit 65536)"},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason);
        TearDown();
        sessionCloses.clear();
        SetUp();
        device->send(controlFrame("{}"));
        runtime.runUntilIdle();
        attach();
        device->send(bytes);
        runtime.runUntilIdle();
        EXPECT_EQ(sessionCloses, std::vector<std::string>{reason});
    }
}

TEST_F(USBMuxChannelTest, AuthenticationLiftsTheControlLimit) {
    device->send(controlFrame("{}"));
    runtime.runUntilIdle();
    attach();
    channel->setAuthenticated(true);
    device->send(framed(USBFrameType::control, Bytes(65537, 'x')));
    runtime.runUntilIdle();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.size(), 65537u);
}

TEST_F(USBMuxChannelTest, AThirdDeltaFrameIsDroppedAndAKeyFramePasses) {
    for (uint8_t frame = 1; frame <= 3; ++frame) channel->sendVideoFrame(Bytes(40, frame), false);
    channel->sendVideoFrame(Bytes(40, 9), true);
    EXPECT_EQ(channel->debugState().pendingVideoFrames, 3);
    runtime.runUntilIdle();
    EXPECT_EQ(channel->debugState().pendingVideoFrames, 0);
    const Bytes written = writtenAfterBeacon();
    Bytes expected;
    for (uint8_t fill : {1, 2, 9}) {
        const Bytes frame = framed(USBFrameType::videoFrame, Bytes(40, fill));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(written, expected);
}

TEST_F(USBMuxChannelTest, CloseReportsOnceAndLaterSendsAreDropped) {
    device->send(controlFrame("{}"));
    runtime.runUntilIdle();
    attach();
    channel->close("first");
    channel->close("second");
    EXPECT_EQ(sessionCloses, std::vector<std::string>{"first"});
    EXPECT_EQ(watcherCloses, 1);
    const size_t before = device->received().size();
    channel->sendRaw(framed(USBFrameType::keepalive));
    channel->sendVideoFrame(Bytes(40, 1), true);
    runtime.runUntilIdle();
    EXPECT_EQ(device->received().size(), before);
}

TEST_F(USBMuxChannelTest, PeerEndAndErrorsNameTheirCause) {
    device->send(controlFrame("{}"));
    runtime.runUntilIdle();
    attach();
    device->closeSending();
    runtime.runUntilIdle();
    EXPECT_EQ(sessionCloses, std::vector<std::string>{"USB peer disconnected"});

    TearDown();
    sessionCloses.clear();
    SetUp();
    device->send(controlFrame("{}"));
    runtime.runUntilIdle();
    attach();
    device->fail(NetError::from("stream receive", std::make_error_code(std::errc::connection_reset)));
    runtime.runUntilIdle();
    EXPECT_EQ(sessionCloses, std::vector<std::string>{fmt::format("USB read error (errno {})", ECONNRESET)});
}

TEST_F(USBMuxChannelTest, AQuarterMegabyteOfKeepalivesInOneReadIsTakenWhole) {
    device->send(controlFrame("{}"));
    runtime.runUntilIdle();
    attach();
    Bytes burst;
    burst.reserve(262'144);
    while (burst.size() + 5 <= 262'144) {
        const Bytes keepalive = USBStreamFraming::encodeKeepalive();
        burst.insert(burst.end(), keepalive.begin(), keepalive.end());
    }
    device->send(burst);
    runtime.runUntilIdle();
    EXPECT_EQ(frames.size(), 262'144u / 5);
    EXPECT_TRUE(sessionCloses.empty());
}

}  // namespace
}  // namespace orvane
