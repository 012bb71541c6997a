// orvane-host --seat-agent against a seat bridge server in this process, on
// loopback: the agent reads the launch file the store wrote, authenticates,
// answers a forwarded request, takes input and keeps the link with pings.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/seat/IsolatedSeatStore.h"
#include "host/seat/SeatGuestBridgeServer.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

std::string thisHostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The server of the test, on real sockets, with what its callbacks saw.
struct BridgeUnderTest {
    explicit BridgeUnderTest(std::string token) {
        server = SeatGuestBridgeServer::create({.runtime = runtime,
                                                .network = io,
                                                .expectedToken = std::move(token),
                                                .port = 0,
                                                .bindAddress = "127.0.0.1"});
        server->setOnConnectionChanged([this](bool connected, std::optional<std::string> name) {
            std::lock_guard guard(mutex);
            changes.push_back(connected ? "connected " + name.value_or("") : "disconnected");
        });
        server->start();
        eventually([this] { return server->boundPort() != 0; }, 5s);
    }
    ~BridgeUnderTest() {
        server->stop();
        server.reset();
    }
    std::vector<std::string> seen() {
        std::lock_guard guard(mutex);
        return changes;
    }

    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<SeatGuestBridgeServer> server;
    std::mutex mutex;
    std::vector<std::string> changes;
};

// The launch file as the store writes it, pointing the agent at the test's
// server on loopback.
std::filesystem::path writeLaunchFile(const testing::TemporaryFolder& root, const std::string& name, uint16_t port,
                                      std::optional<std::string> token = std::nullopt) {
    ThreadRuntime clockOnly;
    IsolatedSeatStore store({.dataFolder = root / name / "data",
                             .cacheFolder = root / name / "cache",
                             .homeFolder = root.path(),
                             .gatewayIP = "127.0.0.1"},
                            clockOnly.clock());
    auto config = store.loadOrCreateConfig();
    if (token) config.agentSecretToken = *token;
    store.syncGuestHelperAssets(config, port, port);
    return store.agentConfigURL();
}

std::string tokenIn(const std::filesystem::path& launchFile) {
    const auto text = testing::readText(launchFile);
    const auto at = text.find("\"token\": \"") + 10;
    return text.substr(at, text.find('"', at) - at);
}

TEST(SeatAgentE2ETest, TheAgentServesTheBridgeAndStopsOnSigterm) {
    testing::TemporaryFolder root;
    // The token is only known once the store made it: write, read it back,
    // then start the server that expects it.
    auto launch = writeLaunchFile(root, "seat", 1);
    BridgeUnderTest bridge(tokenIn(launch));
    launch = writeLaunchFile(root, "seat", bridge.server->boundPort());

    testing::HostProcess agent(root.path(), {"--seat-agent", "--agent-config", launch.string()},
                               {"ORVANE_LOG_LEVEL=debug"});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(eventually([&] { return bridge.server->isGuestConnected(); }, 60s)) << agent.errorOutput();
    // The server tells of the connection just after it counts it as made.
    ASSERT_TRUE(eventually([&] { return !bridge.seen().empty(); }, 10s));
    EXPECT_EQ(bridge.seen(), (std::vector<std::string>{"connected " + thisHostName()}));

    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<ControlMessage>> answer;
    bridge.server->forwardControl(ControlMessage::RequestWindowList{}, 10s, [&](std::optional<ControlMessage> reply) {
        std::lock_guard guard(mutex);
        answer = std::move(reply);
        answered.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, 15s, [&] { return answer.has_value(); }));
    }
    ASSERT_TRUE(answer->has_value()) << agent.errorOutput();
    const auto* windows = answer->value().get<ControlMessage::WindowList>();
    ASSERT_NE(windows, nullptr);
    EXPECT_FALSE(windows->windows.empty());  // the agent's own desktop has windows

    bridge.server->sendInput(InputEvent::mouseButton(0, true, 0.5f, 0.5f, 1));
    EXPECT_TRUE(eventually([&] { return agent.errorOutput().find("inject input type 3") != std::string::npos; }, 10s))
        << agent.errorOutput();
    EXPECT_TRUE(eventually([&] { return agent.errorOutput().find("received pong") != std::string::npos; }, 15s))
        << agent.errorOutput();
    const auto trace = agent.errorOutput();
    EXPECT_LT(trace.find("sent ping"), trace.find("received pong"));

    EXPECT_EQ(agent.signalAndWait(SIGTERM, 10s), 0);
    EXPECT_TRUE(eventually([&] { return !bridge.server->isGuestConnected(); }, 10s));
}

TEST(SeatAgentE2ETest, OnAnXServerTheAgentAnswersWithThatServersWindows) {
    auto x = testing::XvfbSession::start();
    if (!x) GTEST_SKIP() << x.error();
    auto client = (*x)->spawn({testing::x11TestClientProgram(), "100", "80", "320", "240", "Guest stripes"});
    ASSERT_TRUE(testing::XvfbSession::readLine(*client, 5s));
    testing::TemporaryFolder root;
    auto launch = writeLaunchFile(root, "seat", 1);
    BridgeUnderTest bridge(tokenIn(launch));
    launch = writeLaunchFile(root, "seat", bridge.server->boundPort());

    testing::HostProcess agent(root.path(), {"--seat-agent", "--desktop", "x11", "--agent-config", launch.string()},
                               {"DISPLAY=" + (*x)->display()});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(eventually([&] { return bridge.server->isGuestConnected(); }, 60s)) << agent.errorOutput();
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<ControlMessage>> answer;
    bridge.server->forwardControl(ControlMessage::RequestWindowList{}, 10s, [&](std::optional<ControlMessage> reply) {
        std::lock_guard guard(mutex);
        answer = std::move(reply);
        answered.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, 15s, [&] { return answer.has_value(); }));
    }
    ASSERT_TRUE(answer->has_value()) << agent.errorOutput();
    const auto* windows = answer->value().get<ControlMessage::WindowList>();
    ASSERT_NE(windows, nullptr);
    // The X server's one client window, not the simulated desktop's scene.
    std::vector<std::string> titles;
    for (const auto& window : windows->windows) titles.push_back(window.title);
    EXPECT_EQ(titles, std::vector<std::string>{"Guest stripes"});
    EXPECT_EQ(agent.signalAndWait(SIGTERM, 10s), 0);
}

TEST(SeatAgentE2ETest, AWrongTokenIsRefusedAndTheAgentRetriesEveryTwoSeconds) {
    testing::TemporaryFolder root;
    BridgeUnderTest bridge("the-right-token");
    const auto launch = writeLaunchFile(root, "seat", bridge.server->boundPort(), "a-wrong-token");
    testing::HostProcess agent(root.path(), {"--seat-agent", "--agent-config", launch.string()});
    ASSERT_TRUE(agent.started());
    auto refusals = [&] {
        const auto trace = agent.errorOutput();
        size_t count = 0;
        for (size_t at = trace.find("refused the token"); at != std::string::npos;
             at = trace.find("refused the token", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(eventually([&] { return refusals() >= 1; }, 60s)) << agent.errorOutput();
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return refusals() >= 2; }, 10s)) << agent.errorOutput();
    const auto between = std::chrono::steady_clock::now() - first;
    EXPECT_GE(between, 1500ms);
    EXPECT_LE(between, 6s);
    EXPECT_TRUE(bridge.seen().empty());
    EXPECT_EQ(agent.signalAndWait(SIGTERM, 10s), 0);
}

// A TCP connection to the bridge on loopback, or -1.
int connectToBridge(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// A local process holds every pending place of the bridge with silent
// connections and opens a new one as soon as one of them is closed.
class Squatters {
  public:
    Squatters(uint16_t port, size_t count) : port_(port), fds_(count, -1) {
        for (auto& fd : fds_) fd = connectToBridge(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~Squatters() {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    size_t reopened() const { return reopened_; }

  private:
    void run() {
        while (!stop_) {
            for (auto& fd : fds_) {
                char byte = 0;
                const auto read = ::recv(fd, &byte, 1, MSG_DONTWAIT);
                if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                if (fd >= 0) ::close(fd);
                fd = connectToBridge(port_);
                ++reopened_;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    const uint16_t port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> reopened_{0};
    std::thread thread_;
};

TEST(SeatAgentE2ETest, FourSilentSquattersKeepTheAgentOutForLessThanThreeSeconds) {
    testing::TemporaryFolder root;
    auto launch = writeLaunchFile(root, "seat", 1);
    BridgeUnderTest bridge(tokenIn(launch));
    launch = writeLaunchFile(root, "seat", bridge.server->boundPort());
    Squatters squatters(bridge.server->boundPort(), SeatGuestBridgeServer::maxPendingConnections);

    testing::HostProcess agent(root.path(), {"--seat-agent", "--agent-config", launch.string()},
                               {"ORVANE_LOG_LEVEL=info"});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(eventually([&] { return agent.errorOutput().find("connecting to") != std::string::npos; }, 60s))
        << agent.errorOutput();
    const auto tried = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return bridge.server->isGuestConnected(); }, 10s)) << agent.errorOutput();
    const auto waited = std::chrono::steady_clock::now() - tried;
    EXPECT_LE(waited, 3s) << agent.errorOutput();
    // The squatters' thread notices its closed connection on its next round.
    EXPECT_TRUE(eventually([&] { return squatters.reopened() >= 1u; }, 5s)) << "a squatter made way";
    EXPECT_EQ(agent.signalAndWait(SIGTERM, 10s), 0);
}

TEST(SeatAgentE2ETest, ASilentClientIsClosedAfterFiveSeconds) {
    BridgeUnderTest bridge("token");
    const int fd = connectToBridge(bridge.server->boundPort());
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    timeval wait{.tv_sec = 15, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    const auto read = ::recv(fd, &byte, 1, 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_EQ(read, 0);  // closed by the server, not timed out here
    EXPECT_GE(elapsed, 4500ms);
    EXPECT_LE(elapsed, 8s);
}

}  // namespace
}  // namespace orvane
