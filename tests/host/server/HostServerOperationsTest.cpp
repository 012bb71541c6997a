// The whole-server operations on virtual time: start, stop, disconnect,
// pairing-key reset, sleep and wake.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/server/HostIdentityStore.h"
#include "platform/store/AtomicFile.h"
#include "support/USBMuxTestDaemon.h"
#include "support/VirtualServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeHostSession;

constexpr std::string_view startLine =
    "Orvane Host 已监听 TCP 9470 / UDP 9471 / IPv4 打洞 9472 / USB 直连 9480 / build=57";

class HostServerOperationsTest : public testing::VirtualServerTest {
  protected:
    void SetUp() override {
        harness.usbMuxConnector = std::make_shared<testing::InMemoryUSBMuxDaemon>();
        server = harness.makeServer({.controlPort = 9470, .mediaPort = 9471, .bundleVersion = "57"});
        ASSERT_TRUE(server);
    }

    void startServer() {
        server->start();
        runtime.runUntilIdle();
        harness.take(harness.states);
        harness.take(harness.logLines);
        harness.events.clear();
    }

    // A client that authenticated and one still in its handshake.
    std::pair<std::shared_ptr<FakeHostSession>, std::shared_ptr<FakeHostSession>> activeAndPending() {
        connectClient("::ffff:192.168.1.50");
        connectClient("::ffff:192.168.1.51");
        const auto sessions = harness.sessions->sessions();
        EXPECT_EQ(sessions.size(), 2u);
        sessions[0]->authenticate("iPad");
        runtime.runUntilIdle();
        harness.take(harness.states);
        harness.take(harness.logLines);
        harness.take(harness.telemetry);
        harness.events.clear();
        return {sessions[0], sessions[1]};
    }

    // Runs `call` as a task of a blocking queue (it may wait), and returns a
    // flag set when it has returned.
    std::shared_ptr<bool> callFromWaitingThread(std::function<void()> call) {
        auto returned = std::make_shared<bool>(false);
        caller->async([call = std::move(call), returned] {
            call();
            *returned = true;
        });
        return returned;
    }

    std::shared_ptr<BlockingQueue> caller = runtime.makeBlockingQueue("test.caller");
};

TEST_F(HostServerOperationsTest, StartingTwiceListensOnce) {
    server->start();
    server->start();
    runtime.runUntilIdle();
    EXPECT_EQ(harness.take(harness.states), std::vector<HostServerState>{HostServerState::listening()});
    const auto lines = harness.take(harness.logLines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(startLine)), 1);
    const auto fingerprint = AtomicFile::read(harness.folders.dataFolder() / "build-fingerprint.txt", 64 << 20);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(std::string(fingerprint->begin(), fingerprint->end()), "57\n");
    EXPECT_TRUE(server->running());
    const auto state = debug();
    EXPECT_TRUE(state.hasTcpListener);
    EXPECT_TRUE(state.hasPunchCoordinator);
    EXPECT_TRUE(state.hasUSBWatcher);
    ASSERT_EQ(harness.coordinators.size(), 1u);
    EXPECT_EQ(harness.coordinator()->starts, 1);

    // Off-screen windows are rescued 0.4 s later.
    const auto names = harness.events.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "catalog.rescueOffscreen(none)"), 0);
    runtime.advance(400ms);
    const auto later = harness.events.names();
    EXPECT_EQ(std::count(later.begin(), later.end(), "catalog.rescueOffscreen(none)"), 1);
}

// A client that reconnects within the rescue delay may already have moved its
// app onto a stage; the rescue would put every moved window back first.
TEST_F(HostServerOperationsTest, TheStartRescueLeavesTheWindowsOfAClientThatIsAlreadyConnected) {
    startServer();
    auto session = connectClient();
    ASSERT_TRUE(session);
    session->authenticate("iPad");
    runtime.runUntilIdle();
    harness.events.clear();
    harness.take(harness.logLines);
    runtime.advance(400ms);
    for (const auto& name : harness.events.names()) EXPECT_FALSE(name.starts_with("catalog.")) << name;
    const auto lines = harness.take(harness.logLines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::string("Start-up window rescue skipped: a client session is already active")),
              1);
}

TEST_F(HostServerOperationsTest, AFailedListenerStopsEverythingAndReportsTheError) {
    network.refusePort(9471, NetError::from("bind udp [::]:9471", std::make_error_code(std::errc::address_in_use)));
    server->start();
    runtime.runUntilIdle();
    const auto states = harness.take(harness.states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], HostServerState::stopped());
    EXPECT_EQ(states[1], HostServerState::error("监听端口启动失败: bind udp [::]:9471: Address already in use"));
    // The service never ran: the failure is its one line, no "stopped" before it.
    EXPECT_EQ(harness.take(harness.logLines),
              std::vector<std::string>{"启动失败: bind udp [::]:9471: Address already in use"});
    EXPECT_FALSE(debug().hasTcpListener);
    EXPECT_FALSE(server->running());
}

// A punch port that cannot be bound fails the start like a taken TCP port:
// the owner never sees the server listening.
TEST_F(HostServerOperationsTest, APunchPortThatCannotBeBoundFailsTheStart) {
    std::shared_ptr<testing::FakePunchCoordinator> refused;
    harness.punchCoordinatorFactory = [&](HostPunchCoordinatorConfig config) {
        refused = std::make_shared<testing::FakePunchCoordinator>(std::move(config));
        refused->bindFails = true;
        return refused;
    };
    server->start();
    runtime.runUntilIdle();
    const auto states = harness.take(harness.states);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(),
              HostServerState::error("监听端口启动失败: bind punch udp port 9472: the port cannot be bound"));
    EXPECT_EQ(std::count(states.begin(), states.end(), HostServerState::listening()), 0);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->stops, 1);
    EXPECT_FALSE(debug().hasTcpListener);
    EXPECT_FALSE(server->running());
}

TEST_F(HostServerOperationsTest, StopClosesEverySessionAndRepeatsWithoutANewStateOrLine) {
    startServer();
    auto [active, pending] = activeAndPending();
    server->serverQueue()->async([&] { server->stop(); });
    runtime.runUntilIdle();
    EXPECT_EQ(active->closeHistory(),
              std::vector<FakeHostSession::Close>(
                  {{"Server stopped", VirtualWorkspaceClosePolicy::tearDownImmediately, true}}));
    EXPECT_EQ(pending->closeHistory().at(0).reason, "Server stopped");
    EXPECT_EQ(harness.take(harness.states), std::vector<HostServerState>{HostServerState::stopped()});
    EXPECT_FALSE(debug().hasUSBWatcher);
    EXPECT_EQ(harness.coordinator()->stops, 1);

    server->serverQueue()->async([&] { server->stop(); });
    runtime.runUntilIdle();
    EXPECT_TRUE(harness.take(harness.states).empty());
    const auto lines = harness.take(harness.logLines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Orvane Host 服务已停止。"), 1);
}

TEST_F(HostServerOperationsTest, AKeyResetClosesEveryoneAndPublishesTheBeaconByForce) {
    startServer();
    auto [active, pending] = activeAndPending();
    const std::string oldSecret = server->currentEndpointRecord().secretKeyBase64;
    harness.take(harness.records);
    harness.publishers->take();
    server->resetPairingKey();
    runtime.runUntilIdle();

    const auto records = harness.take(harness.records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].secretKeyBase64, oldSecret);
    EXPECT_EQ(records[0].secretKeyBase64, server->currentEndpointRecord().secretKeyBase64);
    EXPECT_EQ(active->closeHistory(),
              std::vector<FakeHostSession::Close>(
                  {{"Pairing key reset", VirtualWorkspaceClosePolicy::tearDownImmediately, true}}));
    EXPECT_EQ(pending->closeHistory().at(0).reason, "Pairing key reset");
    EXPECT_EQ(harness.take(harness.states), std::vector<HostServerState>{HostServerState::listening()});
    EXPECT_EQ(harness.take(harness.logLines).at(0), "配对密钥已重置，所有旧会话已断开。");
    const auto publications = harness.publishers->take();
    ASSERT_EQ(publications.size(), 2u);
    EXPECT_EQ(publications[0].service, "cloud");
    EXPECT_EQ(publications[1].service, "beacon");
    EXPECT_TRUE(publications[1].force);
    EXPECT_EQ(publications[1].record.secretKeyBase64, records[0].secretKeyBase64);
    const auto names = harness.events.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "catalog.clearSuspendedWorkspace"), 1);
    // The new secret is kept: it is the one a restart loads.
    HostIdentityStore store(harness.defaults, harness.secrets, harness.folders.dataFolder());
    EXPECT_EQ(store.loadOrCreate()->secretKeyBase64, records[0].secretKeyBase64);
}

TEST_F(HostServerOperationsTest, AKeyResetTheSecretStoreRefusesChangesNothing) {
    startServer();
    auto [active, pending] = activeAndPending();
    const HostEndpointRecord before = server->currentEndpointRecord();
    harness.take(harness.records);
    std::filesystem::remove_all(harness.folders.secretsFolder());
    std::ofstream(harness.folders.secretsFolder()) << "not a folder";
    server->resetPairingKey();
    runtime.runUntilIdle();
    EXPECT_EQ(server->currentEndpointRecord(), before);
    EXPECT_TRUE(active->closeHistory().empty());
    EXPECT_TRUE(pending->closeHistory().empty());
    EXPECT_TRUE(harness.take(harness.records).empty());
    const auto lines = harness.take(harness.logLines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Pairing key reset failed, the old key stays: ")) << lines[0];
}

TEST_F(HostServerOperationsTest, SleepClosesTheClientsAndKeepsTheDoorsOpen) {
    startServer();
    auto [active, pending] = activeAndPending();
    auto returned = callFromWaitingThread([&] { server->handleSystemWillSleep(); });
    runtime.runUntilIdle();
    EXPECT_TRUE(*returned);
    EXPECT_EQ(active->closeHistory(),
              std::vector<FakeHostSession::Close>({{"Mac 进入系统休眠，已自动断开并恢复本机声音",
                                                    VirtualWorkspaceClosePolicy::tearDownImmediately, true}}));
    EXPECT_EQ(pending->closeHistory().at(0).reason, "Mac system sleep");
    EXPECT_EQ(harness.take(harness.logLines).at(0), "Mac 即将休眠：已自动断开串流并恢复本机发声。");
    EXPECT_EQ(harness.take(harness.states), std::vector<HostServerState>{HostServerState::listening()});
    EXPECT_EQ(harness.take(harness.telemetry).at(0), HostSessionSnapshot::idle());
    const auto state = debug();
    EXPECT_TRUE(state.hasTcpListener);
    EXPECT_TRUE(state.hasPunchCoordinator);
    EXPECT_TRUE(state.hasUSBWatcher);
    EXPECT_TRUE(server->running());
}

TEST_F(HostServerOperationsTest, SleepReturnsAtItsLimitWhenTheServerQueueIsHeld) {
    startServer();
    server->serverQueue()->async([&] { (void)server->serverQueue()->sleepFor(5s); });
    auto returned = callFromWaitingThread([&] { server->handleSystemWillSleep(); });
    runtime.runUntilIdle();
    EXPECT_EQ(harness.events.names(), std::vector<std::string>{"mute.restore"}) << "audio first, at once";
    runtime.advance(1199ms);
    EXPECT_FALSE(*returned);
    runtime.advance(1ms);
    EXPECT_TRUE(*returned);
    runtime.advance(5s);
}

// The dashboard's and the tray's "断开" leave one line naming the device.
TEST_F(HostServerOperationsTest, DisconnectingTheClientLogsOneLineWithItsName) {
    startServer();
    auto [active, pending] = activeAndPending();
    server->disconnectActiveClient();
    runtime.runUntilIdle();
    EXPECT_EQ(active->closeHistory().at(0).reason, "Disconnected by host");
    EXPECT_EQ(harness.take(harness.logLines), std::vector<std::string>{"客户端已断开: Disconnected by host (iPad)"});
}

TEST_F(HostServerOperationsTest, DisconnectWithoutAClientTearsALeftOverDisplayDown) {
    startServer();
    for (const bool mirroring : {false, true}) {
        SCOPED_TRACE(mirroring);
        harness.events.clear();
        harness.displays->showDisplay(5, 1, mirroring);
        server->disconnectActiveClient();
        runtime.advance(1s);
        const auto events = harness.events.events();
        auto at = [&](std::string_view what) {
            for (const auto& event : events) {
                if (event.what == what) return std::optional(event.at);
            }
            return std::optional<std::chrono::nanoseconds>();
        };
        const auto released = at("displays.releaseMirroring(none, force=true)");
        const auto destroyed = at("displays.destroy(none)");
        ASSERT_TRUE(released && destroyed);
        EXPECT_EQ(*destroyed - *released, 80ms);
        if (mirroring) {
            const auto restored = at("catalog.restoreMirrorSnapshot");
            ASSERT_TRUE(restored);
            EXPECT_EQ(*restored - *destroyed, 180ms);
            EXPECT_FALSE(at("catalog.captureWorkspace(2420x1668)"));
        } else {
            EXPECT_TRUE(at("catalog.rescueOffscreen(none)"));
            EXPECT_TRUE(at("catalog.captureWorkspace(2420x1668)"));
        }
    }
    EXPECT_TRUE(harness.take(harness.states).empty()) << "still listening";
}

TEST_F(HostServerOperationsTest, WakeRestoresAudioOnlyWithoutAnActiveClient) {
    startServer();
    server->handleSystemDidWake();
    runtime.runUntilIdle();
    EXPECT_EQ(harness.events.names(), std::vector<std::string>{"mute.restore"});
    activeAndPending();
    server->handleSystemDidWake();
    runtime.runUntilIdle();
    EXPECT_TRUE(harness.events.names().empty());
}

}  // namespace
}  // namespace orvane
