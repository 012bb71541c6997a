// orvane-host with its seat bridge on loopback and the seat agent started
// on the launch file the host wrote: a phone sees the agent connect, and
// the host falls back when the agent ends.

#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>

#include <thread>

#include "core/control/ControlMessage.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The seat status the host answers with, or none.
std::optional<IsolatedSeatStatus> askSeatStatus(e2e::TestClient& phone) {
    if (!phone.send(ControlMessage::RequestIsolatedSeatStatus{})) return std::nullopt;
    auto answer = phone.receiveCase<ControlMessage::IsolatedSeatStatus>(10s);
    if (!answer) return std::nullopt;
    return answer->status;
}

// Asks until the answer says `connected`, for at most `timeout`.
bool seatAgentBecomes(e2e::TestClient& phone, bool connected, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto status = askSeatStatus(phone);
        if (status && status->guestAgentConnected == connected) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

TEST(SeatManagerE2ETest, TheAgentOnTheHostsLaunchFileConnectsAndItsEndIsLogged) {
    testing::TemporaryFolder root;
    // The bridge listens on loopback; the launch file names the gateway,
    // which on this machine is loopback too.
    std::filesystem::create_directories(root / "config" / "OrvaneHost");
    std::ofstream(root / "config" / "OrvaneHost" / "defaults.json") << R"({"OrvaneHost.seat.gatewayIP": "127.0.0.1"})";
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());
    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();

    const auto launchFile = root / "data" / "OrvaneHost" / "SeatShareHelper" / "agent-config.json";
    ASSERT_TRUE(std::filesystem::exists(launchFile)) << host.errorOutput();
    std::filesystem::create_directories(root / "agent");
    testing::HostProcess agent(root / "agent", {"--seat-agent", "--agent-config", launchFile.string()});
    ASSERT_TRUE(agent.started());

    auto phone = e2e::connectPairedPhone(link, ports, {.deviceName = "Seat iPhone"});
    ASSERT_TRUE(phone) << phone.error() << host.errorOutput();
    EXPECT_TRUE(seatAgentBecomes(phone->control, true, 60s)) << host.errorOutput() << agent.errorOutput();

    EXPECT_EQ(agent.signalAndWait(SIGTERM, 10s), 0);
    EXPECT_TRUE(seatAgentBecomes(phone->control, false, 15s)) << host.errorOutput();
    EXPECT_NE(host.errorOutput().find("[独立席位] 独立席位增强助手已断开（自动切回底层免驱输入）。"), std::string::npos)
        << host.errorOutput();
}

}  // namespace
}  // namespace orvane
