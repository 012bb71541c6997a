#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "host/seat/IsolatedSeatStore.h"
#include "host/seat/SeatGuestBridgeServer.h"
#include "host/seat/SeatGuestImageRecipe.h"
#include "host/seat/SeatGuestInstaller.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/system/ChildProcess.h"
#include "platform/vm/QemuGuestMachine.h"
#include "platform/vm/SeatRelay.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace seat_guest_install_e2e_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onPath(const std::string& program) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        if (::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// What a tool prints, and its status.
std::pair<std::string, int> output(std::vector<std::string> arguments) {
    auto child = ChildProcess::start({.arguments = std::move(arguments)});
    if (!child) return {child.error(), -1};
    std::string text;
    while (auto line = (*child)->readLine()) text += *line + "\n";
    return {text, (*child)->wait()};
}

// A file of the guest's disk, read without mounting it.
std::string guestFile(const fs::path& disk, const std::string& path) {
    return output({"debugfs", "-R", "cat " + path, disk.string()}).first;
}

// The guest booted by QEMU in software emulation until its agent
// authenticates on a bridge on loopback: the name it gives.
std::expected<std::string, std::string> bootToAgent(Runtime& runtime, IsolatedSeatStore& store,
                                                    const fs::path& folder) {
    NetIo io{runtime};
    auto config = store.loadOrCreateConfig();
    auto bridge = SeatGuestBridgeServer::create({.runtime = runtime,
                                                 .network = io,
                                                 .expectedToken = config.agentSecretToken,
                                                 .port = 0,
                                                 .bindAddress = "127.0.0.1"});
    std::promise<std::string> agent;
    std::atomic<bool> heard{false};
    bridge->setOnConnectionChanged([&](bool connected, std::optional<std::string> name) {
        if (connected && !heard.exchange(true)) agent.set_value(name.value_or(""));
    });
    bridge->start();
    for (int i = 0; i < 500 && bridge->boundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
    store.syncGuestHelperAssets(config, SeatGuestBridgeServer::defaultPort, SeatGuestBridgeServer::defaultPort);
    auto machine = QemuGuestMachine::make(
        runtime, {.folder = folder / "machine",
                  .cpuCount = 2,
                  .memoryMB = 1024,
                  .accelerator = GuestAccelerator::tcg,
                  .diskImage = store.diskImageURL(),
                  .kernel = store.guestKernelURL(),
                  .initrd = store.guestInitrdURL(),
                  .kernelArguments = std::string(IsolatedSeatStore::guestKernelCommandLine),
                  .relayCommand = SeatRelay::command(ORVANE_HOST_PROGRAM, bridge->boundPort(), folder / "relays"),
                  .shares = {{.tag = "OrvaneSeat", .path = store.guestHelperDir(), .readOnly = true}},
                  .consoleLog = folder / "console.log"});
    std::promise<GuestMachineInterface::Outcome> started;
    runtime.mainQueue()->async([&] { machine->start([&](auto outcome) { started.set_value(outcome); }); });
    auto startedFuture = started.get_future();
    std::expected<std::string, std::string> result = std::unexpected(std::string("the machine did not start"));
    if (startedFuture.wait_for(3min) == std::future_status::ready) {
        const auto outcome = startedFuture.get();
        auto agentFuture = agent.get_future();
        if (!outcome) {
            result = std::unexpected(outcome.error());
        } else if (agentFuture.wait_for(6min) == std::future_status::ready) {
            result = agentFuture.get();
        } else {
            result = std::unexpected(std::string("no agent within six minutes"));
        }
    }
    std::promise<void> stopped;
    runtime.mainQueue()->async([&] { machine->stop([&](auto) { stopped.set_value(); }); });
    stopped.get_future().wait_for(1min);
    bridge->stop();
    return result;
}

// The real installation: mmdebstrap from this machine's apt sources builds
// the minimal guest (no desktop: the agent alone), the disk is checked from
// the outside, and the guest boots to its agent.
TEST(SeatGuestInstallE2ETest, MmdebstrapBuildsTheGuestDiskWithTheAgentAtBoot) {
    for (const char* tool :
         {"mmdebstrap", "genext2fs", "debugfs", "e2fsck", "resize2fs", "tune2fs", "qemu-system-x86_64"}) {
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
    }
    testing::TemporaryFolder folder;
    ThreadRuntime runtime;
    IsolatedSeatStore store(
        {.dataFolder = folder / "data", .cacheFolder = ORVANE_TEST_PACKAGE_CACHE, .homeFolder = folder.path()},
        runtime.clock());
    auto installer =
        SeatGuestInstaller::create({.runtime = runtime, .agentProgram = ORVANE_HOST_PROGRAM, .withDesktop = false});
    std::promise<SeatGuestInstaller::Outcome> finished;
    const auto begun = std::chrono::steady_clock::now();
    runtime.mainQueue()->sync([&] {
        ASSERT_TRUE(installer->start(
            {.workFolder = store.installWorkURL(),
             .packageCache = store.packageCacheDir(),
             .disk = store.diskImageURL(),
             .kernel = store.guestKernelURL(),
             .initrd = store.guestInitrdURL(),
             .diskGB = 4},
            [](const SeatInstallProgress& progress) {
                std::printf("%3.0f%% %s\n", progress.fraction * 100, progress.message.c_str());
            },
            [&](const SeatGuestInstaller::Outcome& outcome) { finished.set_value(outcome); }));
    });
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(35min), std::future_status::ready);
    const auto outcome = future.get();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    std::printf("built in %lld s: %s, kernel %s\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun).count()),
                outcome->suite.c_str(), outcome->kernelVersion.c_str());

    const auto disk = store.diskImageURL();
    EXPECT_EQ(fs::file_size(disk), uintmax_t{4} << 30);
    EXPECT_GT(fs::file_size(store.guestKernelURL()), 1u << 20);
    EXPECT_GT(fs::file_size(store.guestInitrdURL()), 1u << 20);
    EXPECT_FALSE(fs::exists(store.installWorkURL()));
    EXPECT_GT(store.probeIPSWCache(std::nullopt).currentBytes, 0);

    // A clean file system with a journal, grown to the disk.
    const auto [check, checkStatus] = output({"e2fsck", "-f", "-n", disk.string()});
    EXPECT_EQ(checkStatus, 0) << check;
    const auto [header, headerStatus] = output({"dumpe2fs", "-h", disk.string()});
    EXPECT_NE(header.find("has_journal"), std::string::npos) << header;

    // The agent: the host's program, started by systemd at boot.
    const auto agentUnit = guestFile(disk, "/etc/systemd/system/orvane-seat-agent.service");
    EXPECT_NE(agentUnit.find("ExecStart=/usr/local/bin/orvane-host --seat-agent\n"), std::string::npos) << agentUnit;
    const auto [agentStat, agentStatus] = output(
        {"debugfs", "-R", std::string("stat ") + std::string(SeatGuestImageRecipe::agentProgramPath), disk.string()});
    EXPECT_NE(agentStat.find("Mode:  0755"), std::string::npos) << agentStat;
    EXPECT_NE(agentStat.find(fmt::format("Size: {}", fs::file_size(ORVANE_HOST_PROGRAM))), std::string::npos);
    const auto [wants, wantsStatus] =
        output({"debugfs", "-R", "ls -l /etc/systemd/system/multi-user.target.wants", disk.string()});
    EXPECT_NE(wants.find("orvane-seat-agent.service"), std::string::npos) << wants;
    EXPECT_NE(wants.find("systemd-networkd.service"), std::string::npos) << wants;
    // Every folder the staged files passed through keeps the guest's modes.
    const auto [usr, usrStatus] = output({"debugfs", "-R", "stat /usr", disk.string()});
    EXPECT_NE(usr.find("Mode:  0755"), std::string::npos) << usr;
    EXPECT_TRUE(guestFile(disk, "/etc/hostname").ends_with("\norvane-seat\n"));
    // The initramfs holds the machine's disk driver and little else.
    const auto modules = guestFile(disk, "/etc/initramfs-tools/conf.d/orvane-seat.conf");
    EXPECT_TRUE(modules.ends_with("\nMODULES=list\n")) << modules;

    const auto booted = std::chrono::steady_clock::now();
    const auto agent = bootToAgent(runtime, store, folder.path());
    ASSERT_TRUE(agent.has_value()) << agent.error() << "\n"
                                   << output({"tail", "-n", "40", (folder / "console.log").string()}).first;
    EXPECT_EQ(*agent, SeatGuestImageRecipe::hostName);
    std::printf(
        "the agent authenticated %lld s after the machine started\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - booted).count()));
}

}  // namespace
}  // namespace seat_guest_install_e2e_test
}  // namespace orvane
