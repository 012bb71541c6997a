// The USB door on real sockets: a daemon on a Unix-domain socket of a fresh
// folder tunnels to a loopback "device" that runs the client's connection.

#include <gtest/gtest.h>

#include <thread>

#include "core/common/JsonCodingDetail.h"
#include "core/control/USBClientConnection.h"
#include "core/control/USBHostBeacon.h"
#include "core/wire/USBStreamFraming.h"
#include "platform/net/NetIo.h"
#include "platform/net/UnixStreamConnector.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/FakeUSBMuxDaemon.h"
#include "support/LoopbackNetwork.h"
#include "support/ServerHarness.h"
#include "tests/platform/net/support/Eventually.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The device: a TCP listener whose one connection is a USBClientConnection
// collecting everything the host sends.
class LoopbackDevice {
  public:
    LoopbackDevice(Runtime& runtime, NetIo& io) : runtime_(runtime) {
        listener_ = *io.makeTcpListener({.port = 0});
        listener_->setNewConnectionHandler([this](std::shared_ptr<StreamConnection> connection) {
            auto client = USBClientConnection::create(runtime_, std::move(connection));
            client->start(
                [this](const Bytes& chunk) {
                    std::lock_guard guard(mutex_);
                    received_.insert(received_.end(), chunk.begin(), chunk.end());
                },
                nullptr);
            std::lock_guard guard(mutex_);
            connection_ = client;
        });
        listener_->start(queue_);
    }
    ~LoopbackDevice() {
        listener_->cancel();
        if (auto client = connection()) client->close(false);
    }

    uint16_t port() const { return listener_->boundPort(); }
    std::shared_ptr<USBClientConnection> connection() {
        std::lock_guard guard(mutex_);
        return connection_;
    }
    std::vector<USBFrame> frames() {
        std::lock_guard guard(mutex_);
        std::vector<USBFrame> frames;
        size_t offset = 0;
        while (auto next = USBStreamFraming::decodeNext(received_, offset, true)) {
            if (!*next) break;
            frames.push_back(std::move(**next));
        }
        return frames;
    }

  private:
    Runtime& runtime_;
    std::shared_ptr<SerialQueue> queue_ = runtime_.makeQueue("test.device");
    std::shared_ptr<TcpListener> listener_;
    std::mutex mutex_;
    std::shared_ptr<USBClientConnection> connection_;
    Bytes received_;
};

TEST(HostServerUSBNetTest, ACabledDeviceGetsTheBeaconAndItsHelloBecomesAPendingSession) {
    ThreadRuntime runtime;
    NetIo io{runtime};
    testing::LoopbackNetwork network{io};
    testing::ServerHarness harness{runtime, network};
    LoopbackDevice device(runtime, io);
    const auto socketPath = harness.folder.path() / "usbmuxd";
    testing::FakeUSBMuxDaemon daemon(socketPath, 3, device.port());
    harness.usbMuxConnector = std::make_shared<UnixStreamConnector>(
        io.context(), UnixStreamConnectorOptions{.path = socketPath.string(), .socketBufferBytes = 4 << 20});
    auto server = harness.makeServer();
    ASSERT_TRUE(server);
    server->serverQueue()->sync([&] { server->startUSBWatcher(); });

    // Listen, then the Connect for the announced device, tags 1 and 2.
    ASSERT_TRUE(testing::eventually([&] { return daemon.requests().size() == 2; }));
    const auto requests = daemon.requests();
    EXPECT_EQ(requests[0].message.messageType, "Listen");
    EXPECT_EQ(requests[0].tag, 1u);
    EXPECT_EQ(requests[1].message.messageType, "Connect");
    EXPECT_EQ(requests[1].tag, 2u);
    EXPECT_EQ(requests[1].message.deviceID, 3);
    EXPECT_EQ(requests[1].message.portNumber, 2085);

    // The beacon arrives at once, before the device says anything.
    ASSERT_TRUE(testing::eventually([&] { return !device.frames().empty(); }));
    const USBFrame beacon = device.frames().front();
    ASSERT_EQ(beacon.type, USBFrameType::beacon);
    const auto decoded = json::decodeText<USBHostBeacon>(std::string(beacon.payload.begin(), beacon.payload.end()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->hostID, server->hostID());
    EXPECT_EQ(decoded->hostOS, "macOS");

    const std::string hello = R"({"hello":{"deviceName":"iPad"}})";
    device.connection()->sendFrame(USBFrameType::control, Bytes(hello.begin(), hello.end()));
    ASSERT_TRUE(testing::eventually([&] { return harness.sessions->sessions().size() == 1; }));
    const auto session = harness.sessions->sessions()[0];
    ASSERT_TRUE(testing::eventually([&] { return session->usbStartPayloadsTaken().size() == 1; }));
    EXPECT_EQ(session->usbStartPayloadsTaken()[0], Bytes(hello.begin(), hello.end()));
    EXPECT_EQ(server->serverQueue()->sync([&] { return server->debugState().pendingSessionOrder; }),
              std::vector<std::string>{session->sessionID()});

    daemon.detach();
    ASSERT_TRUE(testing::eventually([&] { return !session->closeHistory().empty(); }));
    EXPECT_EQ(session->closeHistory()[0].reason, "USB cable detached");

    server->serverQueue()->sync([&] { server->closeDoors(); });
}

}  // namespace
}  // namespace orvane
