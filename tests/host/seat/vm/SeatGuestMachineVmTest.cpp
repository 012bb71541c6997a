// The seat on a real guest machine: QEMU under software emulation boots
// Debian's kernel with a small initramfs that runs our own program as the
// guest agent (make-test-guest.sh, cached in the build folder). Each case
// boots one guest and takes it through as much as it can.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "host/seat/IsolatedSeatManager.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/vm/SeatRelay.h"
#include "tests/host/seat/support/FakeGuestMachine.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A loopback port nobody listens on at the moment of asking.
uint16_t unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The guest's console lines "uptime <seconds> boot <id>".
struct ConsoleUptime {
    double seconds = 0;
    std::string boot;
};

std::optional<ConsoleUptime> lastUptime(const std::filesystem::path& console) {
    static const std::regex line(R"(uptime ([0-9.]+) boot ([0-9a-f-]+))");
    std::optional<ConsoleUptime> last;
    const std::string text = readFile(console);
    for (std::sregex_iterator at(text.begin(), text.end(), line), end; at != end; ++at) {
        last = ConsoleUptime{.seconds = std::stod((*at)[1]), .boot = (*at)[2]};
    }
    return last;
}

class SeatGuestMachineVmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::system("qemu-system-x86_64 --version > /dev/null 2>&1") != 0) {
            GTEST_SKIP() << "qemu-system-x86_64 cannot run here (Debian package qemu-system-x86)";
        }
        const std::string build = std::string(ORVANE_TEST_GUEST_SCRIPT) + " " + ORVANE_TEST_GUEST_FOLDER + " " +
                                  ORVANE_HOST_PROGRAM + " > /dev/null";
        const int status = ::system(build.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            GTEST_SKIP() << "the test guest cannot be made here (busybox-static, or Debian's kernel package)";
        }
        ASSERT_EQ(status, 0) << "make-test-guest.sh failed";
        port_ = unusedPort();
        runtime_.mainQueue()->sync([&] {
            manager_ = IsolatedSeatManager::create(
                {.runtime = runtime_,
                 .network = io_,
                 .store = {.dataFolder = folder_ / "data",
                           .cacheFolder = folder_ / "cache",
                           .homeFolder = folder_.path(),
                           .gatewayIP = "192.168.64.1",
                           .bridgePort = port_},
                 .bridgeBindAddress = "127.0.0.1",
                 .bridgePort = port_,
                 .appWindows = nullptr,
                 .screens = testing::FixedScreenList::single(1280, 800, 1),
                 .makeGuestMachine = [this](QemuGuestMachineOptions options) {
                     options.relayCommand = SeatRelay::command(ORVANE_HOST_PROGRAM, port_, options.folder / "relay");
                     options.memoryMB = 1024;
                     options.cpuCount = 2;
                     options.diskImage.reset();
                     return std::static_pointer_cast<GuestMachineInterface>(QemuGuestMachine::make(runtime_, options));
                 }});
            manager_->onStatusChanged = [this](const IsolatedSeatStatus& status) {
                std::lock_guard guard(mutex_);
                statuses_.push_back(status);
                changed_.notify_all();
            };
            manager_->onLog = [this](const std::string& line) {
                std::lock_guard guard(mutex_);
                log_.push_back(line);
            };
            bundle_ = manager_->store().bundleURL();
            helper_ = manager_->store().guestHelperDir();
        });
    }

    void installAndStart(const std::string& flags) {
        install(flags);
        runtime_.mainQueue()->sync([&] { manager_->refreshStatus(); });
        startToTheAgent();
    }

    void TearDown() override {
        if (manager_) runtime_.mainQueue()->sync([&] { manager_.reset(); });
    }

    // The seat's files as an installation leaves them, with the test
    // guest's boot files in place of a disk; `flags` go on the guest's
    // kernel command line (guest-init.sh).
    void install(const std::string& flags) {
        for (const auto* name :
             {".installed", "AuxiliaryStorage.bin", "HardwareModel.bin", "MachineIdentifier.bin", "Disk.img"}) {
            std::ofstream(bundle_ / name) << "test guest\n";
        }
        const std::filesystem::path guest = ORVANE_TEST_GUEST_FOLDER;
        std::filesystem::create_symlink(guest / "vmlinuz", bundle_ / "vmlinuz");
        std::filesystem::create_symlink(guest / "initrd.img", bundle_ / "initrd.img");
        std::ofstream(bundle_ / "cmdline") << "console=ttyS0 quiet " << flags << "\n";
    }

    bool waitForStatus(std::chrono::seconds limit, const std::function<bool(const IsolatedSeatStatus&)>& test) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return !statuses_.empty() && test(statuses_.back()); });
    }

    bool waitForConsole(std::chrono::seconds limit, const std::function<bool(const std::string&)>& test) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (test(readFile(bundle_ / "console.log"))) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    std::vector<IsolatedSeatState> states() {
        std::lock_guard guard(mutex_);
        std::vector<IsolatedSeatState> seen;
        for (const auto& status : statuses_) {
            if (seen.empty() || seen.back() != status.state) seen.push_back(status.state);
        }
        return seen;
    }

    int agentConnections() {
        std::lock_guard guard(mutex_);
        int connections = 0;
        bool connected = false;
        for (const auto& status : statuses_) {
            if (status.guestAgentConnected && !connected) ++connections;
            connected = status.guestAgentConnected;
        }
        return connections;
    }

    std::optional<pid_t> qemuPid() {
        std::optional<pid_t> pid;
        runtime_.mainQueue()->sync([&] {
            if (auto* machine = dynamic_cast<QemuGuestMachine*>(manager_->virtualMachine().get())) pid = machine->pid();
        });
        return pid;
    }

    void perform(IsolatedSeatAction action) {
        runtime_.mainQueue()->sync([&] { manager_->performAction(action); });
    }

    void startToTheAgent() {
        perform(IsolatedSeatAction::start);
        ASSERT_TRUE(waitForStatus(150s, [](const IsolatedSeatStatus& status) {
            return (status.state == IsolatedSeatState::running && status.guestAgentConnected) ||
                   status.state == IsolatedSeatState::error;
        })) << readFile(bundle_ / "console.log");
        std::lock_guard guard(mutex_);
        ASSERT_EQ(statuses_.back().state, IsolatedSeatState::running) << statuses_.back().statusMessage;
    }

    testing::TemporaryFolder folder_;
    ThreadRuntime runtime_;
    NetIo io_{runtime_};
    uint16_t port_ = 0;
    std::shared_ptr<IsolatedSeatManager> manager_;
    std::filesystem::path bundle_;
    std::filesystem::path helper_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<IsolatedSeatStatus> statuses_;
    std::vector<std::string> log_;
};

TEST_F(SeatGuestMachineVmTest, BootsToTheAgentWithstandsAFloodAndStopsThroughThePowerButton) {
    installAndStart("orvane.flood");
    EXPECT_EQ(states(),
              (std::vector{IsolatedSeatState::stopped, IsolatedSeatState::starting, IsolatedSeatState::running}));

    // A guest process throws garbage and a burst of connections at the
    // bridge: the agent's connection and the host stay as they were.
    ASSERT_TRUE(
        waitForConsole(60s, [](const std::string& text) { return text.find("flood done") != std::string::npos; }));
    // Under the flood a starved guest may miss its heartbeat and dial
    // again; the bridge must still take it.
    EXPECT_TRUE(waitForStatus(30s, [](const IsolatedSeatStatus& status) { return status.guestAgentConnected; }))
        << fmt::format("{}", fmt::join(log_, "\n"));
    EXPECT_LE(agentConnections(), 2) << fmt::format("{}", fmt::join(log_, "\n"));

    const auto pid = qemuPid();
    ASSERT_TRUE(pid);
    const auto asked = std::chrono::steady_clock::now();
    perform(IsolatedSeatAction::stop);
    ASSERT_TRUE(waitForStatus(
        30s, [](const IsolatedSeatStatus& status) { return status.state == IsolatedSeatState::stopped; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 6s) << "the guest was forced off:\n"
                                                            << readFile(bundle_ / "console.log").substr(0, 3000);
    EXPECT_NE(readFile(bundle_ / "console.log").find("powering off"), std::string::npos);
    EXPECT_NE(::kill(*pid, 0), 0) << "QEMU still runs";
    EXPECT_FALSE(std::filesystem::exists(bundle_ / "SavedState.vzvmsave"));
}

TEST_F(SeatGuestMachineVmTest, SuspendAndResumeKeepTheGuestsUptimeAndAStuckGuestIsForcedOff) {
    installAndStart("orvane.holdpower");
    ASSERT_TRUE(waitForConsole(30s, [](const std::string& text) { return text.find("uptime") != std::string::npos; }));

    perform(IsolatedSeatAction::suspend);
    ASSERT_TRUE(waitForStatus(120s, [](const IsolatedSeatStatus& status) {
        return status.state == IsolatedSeatState::suspended;
    })) << fmt::format("{}", fmt::join(log_, "\n"));
    const auto before = lastUptime(bundle_ / "console.log");
    ASSERT_TRUE(before);
    EXPECT_TRUE(std::filesystem::exists(bundle_ / "SavedState.vzvmsave"));

    startToTheAgent();
    EXPECT_FALSE(std::filesystem::exists(bundle_ / "SavedState.vzvmsave"));
    std::optional<ConsoleUptime> after;
    ASSERT_TRUE(waitForConsole(30s, [&](const std::string&) {
        after = lastUptime(bundle_ / "console.log");
        return after && after->seconds > before->seconds;
    }));
    // The same boot, and its clock went on from where it was saved.
    EXPECT_EQ(after->boot, before->boot);
    EXPECT_LT(after->seconds, before->seconds + 60);

    // A guest that ignores its power button is ended after the polls.
    const auto asked = std::chrono::steady_clock::now();
    perform(IsolatedSeatAction::stop);
    ASSERT_TRUE(waitForStatus(
        30s, [](const IsolatedSeatStatus& status) { return status.state == IsolatedSeatState::stopped; }));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 6s);
    EXPECT_EQ(readFile(bundle_ / "console.log").find("powering off"), std::string::npos);
}

}  // namespace
}  // namespace orvane
