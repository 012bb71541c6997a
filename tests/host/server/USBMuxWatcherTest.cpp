#include "host/server/USBMuxWatcher.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/runtime/VirtualRuntime.h"
#include "support/USBMuxTestDaemon.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::InMemoryUSBMuxDaemon;
using testing::parseUSBMuxRequests;
using testing::USBMuxReplies;

class USBMuxWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        watcher = USBMuxWatcher::create(runtime, {.hostID = "HOST-1", .hostName = "Studio", .connector = daemon});
        watcher->onLog = [this](const std::string& line) { logLines.push_back(line); };
        watcher->onSessionPromoted = [this](std::shared_ptr<USBMuxChannel> channel, Bytes payload) {
            promoted.push_back(payload);
            channel->attachSessionConsumer([](USBFrameType, const Bytes&) {},
                                           [this](const std::string& reason) { closeReasons.push_back(reason); });
        };
    }
    void TearDown() override {
        watcher->stop();
        watcher.reset();
        runtime.runUntilIdle();
    }

    // Starts the watcher and accepts its Listen.
    void startListening() {
        watcher->start();
        runtime.runUntilIdle();
        ASSERT_EQ(daemon->connections().size(), 1u);
        daemon->connection(0)->send(USBMuxReplies::result(1, 0));
        runtime.runUntilIdle();
    }

    // Attaches a device and answers its Connect; returns the tunnel's far end.
    std::shared_ptr<InMemoryStreamPeer> attachAndConnect(int64_t deviceID) {
        const size_t before = daemon->connections().size();
        daemon->connection(0)->send(USBMuxReplies::attached(deviceID));
        runtime.advance(120ms);
        EXPECT_EQ(daemon->connections().size(), before + 1);
        auto tunnel = daemon->connections().back();
        const auto requests = parseUSBMuxRequests(tunnel->received());
        EXPECT_EQ(requests.size(), 1u);
        if (requests.empty()) return tunnel;
        tunnel->send(USBMuxReplies::result(requests[0].tag, 0));
        runtime.runUntilIdle();
        return tunnel;
    }

    static Bytes controlFrame(std::string_view json) {
        return USBStreamFraming::encode(USBFrameType::control,
                                        ByteView(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
    }

    VirtualRuntime runtime;
    std::shared_ptr<InMemoryUSBMuxDaemon> daemon = std::make_shared<InMemoryUSBMuxDaemon>();
    std::shared_ptr<USBMuxWatcher> watcher;
    std::vector<std::string> logLines;
    std::vector<Bytes> promoted;
    std::vector<std::string> closeReasons;
};

TEST_F(USBMuxWatcherTest, RefusedListenIsRetriedEveryTwoSecondsNeverFaster) {
    watcher->start();
    runtime.runUntilIdle();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(daemon->connectAttempts(), attempt);
        const auto listen = daemon->connections().back();
        const auto requests = parseUSBMuxRequests(listen->received());
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].message.messageType, "Listen");
        EXPECT_EQ(requests[0].tag, static_cast<uint32_t>(attempt));
        listen->send(USBMuxReplies::result(requests[0].tag, 1));
        runtime.runUntilIdle();
        EXPECT_TRUE(listen->isCancelled());
        runtime.advance(1999ms);
        EXPECT_EQ(daemon->connectAttempts(), attempt);
        runtime.advance(1ms);
    }
}

TEST_F(USBMuxWatcherTest, UnreachableDaemonIsRetriedAfterThreeSeconds) {
    daemon->setRefusing(true);
    watcher->start();
    runtime.runUntilIdle();
    EXPECT_EQ(daemon->connectAttempts(), 1);
    runtime.advance(2999ms);
    EXPECT_EQ(daemon->connectAttempts(), 1);
    runtime.advance(1ms);
    EXPECT_EQ(daemon->connectAttempts(), 2);
}

TEST_F(USBMuxWatcherTest, TwoAttachedForOneDeviceLeadToOneDialAndOneChannel) {
    startListening();
    daemon->connection(0)->send(USBMuxReplies::attached(5));
    runtime.advance(50ms);
    daemon->connection(0)->send(USBMuxReplies::attached(5));
    runtime.advance(119ms);
    EXPECT_EQ(daemon->connections().size(), 1u);
    runtime.advance(1ms);
    ASSERT_EQ(daemon->connections().size(), 2u);
    const auto tunnel = daemon->connection(1);
    const auto requests = parseUSBMuxRequests(tunnel->received());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message.messageType, "Connect");
    EXPECT_EQ(requests[0].message.deviceID, 5);
    EXPECT_EQ(requests[0].message.portNumber, 2085);
    EXPECT_EQ(requests[0].tag, 2u);
    tunnel->send(USBMuxReplies::result(2, 0));
    runtime.advance(10s);
    EXPECT_EQ(daemon->connections().size(), 2u);
    EXPECT_EQ(watcher->debugState().channelDevices, std::set<int64_t>{5});
    EXPECT_EQ(logLines, std::vector<std::string>{"[USB] 已打通有线直连通道 (设备 #5)，等待客户端握手"});
    // The beacon follows the daemon's request on the tunnel.
    const Bytes written = tunnel->received();
    const auto requestLength = written[0] | written[1] << 8;
    ASSERT_GT(written.size(), static_cast<size_t>(requestLength));
    EXPECT_EQ(written[requestLength], rawValue(USBFrameType::beacon));
}

TEST_F(USBMuxWatcherTest, OnlyCableDevicesAreDialledAndKeepTheirSerial) {
    startListening();
    daemon->connection(0)->send(USBMuxReplies::attached(3, "Network"));
    daemon->connection(0)->send(USBMuxReplies::attached(7, "usb", ""));
    runtime.runUntilIdle();
    EXPECT_EQ(watcher->debugState().attachedUSBDevices, (std::map<int64_t, std::string>{{7, "usb-7"}}));
    runtime.advance(120ms);
    EXPECT_EQ(daemon->connections().size(), 2u);
}

TEST_F(USBMuxWatcherTest, ClosedChannelIsRedialledAfterHalfASecond) {
    startListening();
    auto tunnel = attachAndConnect(5);
    tunnel->closeSending();
    runtime.runUntilIdle();
    EXPECT_TRUE(watcher->debugState().channelDevices.empty());
    runtime.advance(499ms);
    EXPECT_EQ(daemon->connections().size(), 2u);
    runtime.advance(1ms);
    ASSERT_EQ(daemon->connections().size(), 3u);
    EXPECT_EQ(parseUSBMuxRequests(daemon->connection(2)->received()).at(0).message.messageType, "Connect");
}

TEST_F(USBMuxWatcherTest, RefusedConnectIsRetriedAfterOneAndAHalfSeconds) {
    startListening();
    daemon->connection(0)->send(USBMuxReplies::attached(5));
    runtime.advance(120ms);
    daemon->connection(1)->send(USBMuxReplies::result(2, 3));
    runtime.runUntilIdle();
    EXPECT_TRUE(daemon->connection(1)->isCancelled());
    runtime.advance(1499ms);
    EXPECT_EQ(daemon->connections().size(), 2u);
    runtime.advance(1ms);
    EXPECT_EQ(daemon->connections().size(), 3u);
}

TEST_F(USBMuxWatcherTest, DetachClosesTheChannelAndCancelsDials) {
    startListening();
    auto tunnel = attachAndConnect(5);
    tunnel->send(controlFrame(R"({"heartbeat":{}})"));
    runtime.runUntilIdle();
    ASSERT_EQ(promoted.size(), 1u);
    daemon->connection(0)->send(USBMuxReplies::detached(5));
    runtime.runUntilIdle();
    EXPECT_EQ(closeReasons, std::vector<std::string>{"USB cable detached"});
    EXPECT_TRUE(tunnel->isCancelled());

    // Detached while a dial is scheduled: no dial at all.
    daemon->connection(0)->send(USBMuxReplies::attached(6));
    runtime.advance(60ms);
    daemon->connection(0)->send(USBMuxReplies::detached(6));
    runtime.advance(10s);
    EXPECT_EQ(daemon->connections().size(), 2u);
}

TEST_F(USBMuxWatcherTest, DetachedWhileConnectIsAnsweredClosesTheFreshChannel) {
    startListening();
    daemon->connection(0)->send(USBMuxReplies::attached(5));
    runtime.advance(120ms);
    daemon->connection(0)->send(USBMuxReplies::detached(5));
    runtime.runUntilIdle();
    daemon->connection(1)->send(USBMuxReplies::result(2, 0));
    runtime.advance(10s);
    EXPECT_TRUE(daemon->connection(1)->isCancelled());
    EXPECT_TRUE(watcher->debugState().channelDevices.empty());
    EXPECT_TRUE(logLines.empty());
}

TEST_F(USBMuxWatcherTest, StopDuringAReadClosesEveryChannelAndNeverReconnects) {
    startListening();
    auto tunnel = attachAndConnect(5);
    tunnel->send(controlFrame(R"({"heartbeat":{}})"));
    runtime.runUntilIdle();
    watcher->stop();
    runtime.advance(30s);
    EXPECT_EQ(closeReasons, std::vector<std::string>{"USBMuxWatcher stopped"});
    EXPECT_TRUE(daemon->connection(0)->isCancelled());
    EXPECT_TRUE(tunnel->isCancelled());
    EXPECT_EQ(daemon->connectAttempts(), 2);
    EXPECT_FALSE(watcher->debugState().isListening);
}

TEST_F(USBMuxWatcherTest, EndedEventStreamReconnectsAfterOneAndAHalfSeconds) {
    startListening();
    daemon->connection(0)->closeSending();
    runtime.runUntilIdle();
    runtime.advance(1499ms);
    EXPECT_EQ(daemon->connectAttempts(), 1);
    runtime.advance(1ms);
    EXPECT_EQ(daemon->connectAttempts(), 2);
}

}  // namespace
}  // namespace orvane
