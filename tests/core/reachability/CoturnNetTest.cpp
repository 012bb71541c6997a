// STUN against a real server: coturn in STUN-only mode on loopback. One
// process per port (coturn opens its alternative port only with two listening
// addresses), each started and stopped by this test by process id. Skipped,
// with the reason, where coturn is not installed.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/LoopbackPeer.h"
#include "tests/platform/net/support/Daemon.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A loopback port nobody holds right now (not 3478).
uint16_t freeUdpPort() {
    testing::LoopbackPeer probe;
    return probe.port();
}

// One STUN-only coturn process on a loopback port.
class Coturn {
  public:
    Coturn(uint16_t port, const std::filesystem::path& folder)
        : port_(port),
          process_({"turnserver", "--stun-only", "-n", "--no-cli", "--no-tls", "--no-dtls", "--listening-ip",
                    "127.0.0.1", "--listening-port", std::to_string(port), "--pidfile",
                    (folder / ("turnserver-" + std::to_string(port) + ".pid")).string(), "--log-file", "stdout",
                    "--simple-log"}) {}

    // True once the server answers a Binding request (bounded wait).
    bool waitUntilAnswering() const {
        if (!process_.started()) return false;
        testing::LoopbackPeer client;
        const std::vector<uint8_t> request = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                                              3,    4,    5,    6,    7,    8,    9,    10,   11, 12};
        for (int attempt = 0; attempt < 100; ++attempt) {
            client.sendTo(port_, request);
            if (client.receive(50ms)) return true;
        }
        return false;
    }

  private:
    uint16_t port_;
    testing::Daemon process_;
};

bool coturnInstalled() { return std::system("command -v turnserver >/dev/null 2>&1") == 0; }

NATMappingSnapshot probe(IPv4PunchUDPSocket& socket, std::vector<STUNServer> servers) {
    std::mutex lock;
    std::condition_variable done;
    std::optional<NATMappingSnapshot> result;
    socket.probeSTUN(servers, 0.9s, [&](NATMappingSnapshot snapshot) {
        std::lock_guard guard(lock);
        result = std::move(snapshot);
        done.notify_all();
    });
    std::unique_lock guard(lock);
    done.wait_for(guard, 10s, [&] { return result.has_value(); });
    return result.value_or(NATMappingSnapshot{.natType = "no answer in 10 s"});
}

TEST(CoturnNetTest, TwoRealServersSeeTheBoundPortAndClosedPortsMeanOffline) {
    if (!coturnInstalled()) GTEST_SKIP() << "turnserver (coturn) is not installed; scripts/deps.sh installs it";
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-coturn-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    {
        const uint16_t firstPort = freeUdpPort(), secondPort = freeUdpPort();
        Coturn first(firstPort, folder), second(secondPort, folder);
        ASSERT_TRUE(first.waitUntilAnswering()) << "coturn on " << firstPort;
        ASSERT_TRUE(second.waitUntilAnswering()) << "coturn on " << secondPort;

        ThreadRuntime runtime;
        NetIo io(runtime);
        auto socket = IPv4PunchUDPSocket::make(io, runtime);
        ASSERT_TRUE(socket->bind({.port = 0, .sendBufferSize = 262'144, .receiveBufferSize = 1'048'576}));
        const auto snapshot = probe(*socket, {{"127.0.0.1", firstPort}, {"127.0.0.1", secondPort}});
        EXPECT_EQ(snapshot.natType, "cone");
        EXPECT_EQ(snapshot.publicIPv4, "127.0.0.1");
        EXPECT_EQ(snapshot.publicPort, socket->boundPort());
        EXPECT_EQ(snapshot.portStride, 0);

        const auto offline = probe(*socket, {{"127.0.0.1", freeUdpPort()}, {"127.0.0.1", freeUdpPort()}});
        EXPECT_EQ(offline.natType, "offline");
        EXPECT_FALSE(offline.publicIPv4);
        socket->close();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace orvane
