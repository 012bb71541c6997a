#include "host/seat/IsolatedSeatManager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/host/seat/support/FakeInstallTools.h"
#include "tests/host/seat/support/SeatTestBench.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace isolated_seat_manager_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeGuestMachine;
using State = GuestMachineInterface::State;

constexpr std::string_view refreshText = IsolatedSeatManager::unsupportedMessage;

// A file of `bytes` (sparse) whose change time is `wallMs`.
void writeSparse(const std::filesystem::path& file, int64_t bytes, int64_t wallMs) {
    { std::ofstream create(file, std::ios::app); }
    ASSERT_EQ(::truncate(file.c_str(), bytes), 0);
    const timespec times[2] = {{wallMs / 1000, (wallMs % 1000) * 1'000'000},
                               {wallMs / 1000, (wallMs % 1000) * 1'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The manager on virtual time over the in-memory network and the simulated
// desktop's windows; its statuses and log lines recorded once `listen()` ran.
struct ManagerBench : testing::SeatTestBench {
    explicit ManagerBench(std::function<void(ManagerBench&)> prepare = {}) {
        if (prepare) prepare(*this);
        onMain([this] {
            manager = IsolatedSeatManager::create(
                {.runtime = runtime,
                 .network = network,
                 .store = {.dataFolder = folder / "data", .cacheFolder = folder / "cache", .homeFolder = folder.path()},
                 .bridgeBindAddress = "127.0.0.1",
                 .bridgePort = 0,
                 .appWindows = desktop.appWindows,
                 .screens = screens,
                 .makeGuestMachine = makeGuestMachine,
                 .accelerator = accelerator,
                 .kvmUsable = kvmUsable,
                 .installer = installer});
        });
    }
    ~ManagerBench() {
        onMain([this] { manager.reset(); });
    }
    void listen() {
        manager->onStatusChanged = [this](const IsolatedSeatStatus& status) { statuses.push_back(status); };
        manager->onLog = [this](const std::string& line) { logs.push_back(line); };
    }
    std::shared_ptr<FakeGuestMachine> adopt() {
        auto machine = std::make_shared<FakeGuestMachine>(runtime.clock());
        onMain([this, machine] { manager->adoptGuestMachine(machine); });
        return machine;
    }
    testing::SeatBridgePeer guestOfManager(std::string name) {
        testing::SeatBridgePeer peer{network.connectTcp(manager->guestBridge()->boundPort(), {"127.0.0.1", 50001})};
        runtime.runUntilIdle();
        peer.send({SeatBridgeEnvelope::Auth{.token = manager->config().agentSecretToken,
                                            .guestHostName = std::move(name),
                                            .accessibilityGranted = true}});
        runtime.runUntilIdle();
        return peer;
    }

    // A bench whose guest machines are fakes it makes on each start, with
    // the seat's files as an installation leaves them.
    void makeFakeMachines() {
        kvmUsable = [] { return true; };
        makeGuestMachine = [this](QemuGuestMachineOptions options) {
            made.push_back(options);
            machines.push_back(std::make_shared<FakeGuestMachine>(runtime.clock()));
            return machines.back();
        };
    }
    void install() {
        for (const auto* name : {".installed", "Disk.img", "vmlinuz", "initrd.img"}) {
            std::ofstream(manager->store().bundleURL() / name) << "x";
        }
        onMain([this] { manager->refreshStatus(); });
    }
    std::string remembered() {
        std::ifstream in(manager->store().bundleURL() / "accelerator");
        std::string line;
        std::getline(in, line);
        return line;
    }

    testing::TemporaryFolder folder;
    std::function<std::shared_ptr<GuestMachineInterface>(QemuGuestMachineOptions)> makeGuestMachine;
    std::optional<GuestAccelerator> accelerator;
    std::function<bool()> kvmUsable;
    std::vector<QemuGuestMachineOptions> made;
    std::vector<std::shared_ptr<FakeGuestMachine>> machines;
    std::shared_ptr<SeatGuestInstaller> installer;  // set by `prepare`
    std::shared_ptr<IsolatedSeatManager> manager;
    std::vector<IsolatedSeatStatus> statuses;
    std::vector<std::string> logs;
};

TEST(IsolatedSeatManagerTest, StatusIsHandedOutOnlyWhenItChanges) {
    ManagerBench bench;
    EXPECT_EQ(bench.manager->status().state, IsolatedSeatState::unsupported);
    EXPECT_EQ(bench.manager->status().statusMessage, refreshText);
    const auto& names = bench.manager->status().sharedFolderNames;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "HostApps"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "OrvaneSeat"), names.end());
    EXPECT_EQ(bench.manager->status().guestDisplayWidthPx, 2420);
    bench.listen();
    bench.onMain([&] {
        bench.manager->refreshStatus();
        bench.manager->refreshStatus();
    });
    EXPECT_TRUE(bench.statuses.empty());  // installed after construction: nothing until a change

    bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::start); });
    ASSERT_EQ(bench.statuses.size(), 1u);
    EXPECT_EQ(bench.statuses.back().state, IsolatedSeatState::error);
    EXPECT_EQ(bench.statuses.back().statusMessage, "启动独立席位失败：当前 Mac 不支持 Apple Virtualization 虚拟化。");
    EXPECT_EQ(bench.logs,
              (std::vector<std::string>{"[独立席位] 启动独立席位失败：当前 Mac 不支持 Apple Virtualization 虚拟化。"}));

    bench.onMain([&] { bench.manager->refreshStatus(); });
    EXPECT_EQ(bench.statuses.back().state, IsolatedSeatState::unsupported);
    EXPECT_EQ(bench.statuses.back().statusMessage, refreshText);

    bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::setupAndInstall); });
    EXPECT_EQ(bench.statuses.back().statusMessage, IsolatedSeatManager::unsupportedHardwareText);
    EXPECT_EQ(bench.logs.size(), 1u);  // set-up logs nothing

    std::optional<IsolatedSeatManagerInterface::RunningResult> running;
    bench.onMain([&] { bench.manager->ensureRunning(1920, 1080, 2, [&](auto result) { running = result; }); });
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(*running, std::unexpected(IsolatedSeatError::unsupportedHardware));
}

// A manager whose set-up builds with stand-in tools that end as `builder` says.
ManagerBench installingBench(testing::FakeInstallTools::Builder builder) {
    return ManagerBench([builder](ManagerBench& bench) {
        const testing::FakeInstallTools tools(bench.folder / "tools", builder);
        bench.installer = SeatGuestInstaller::create(tools.options(bench.runtime));
    });
}

TEST(IsolatedSeatManagerTest, SetUpBuildsTheGuestOnceAndTheSeatIsThenInstalledAndStopped) {
    auto bench = installingBench(testing::FakeInstallTools::Builder::succeeds);
    EXPECT_EQ(bench.manager->status().state, IsolatedSeatState::notInstalled);
    EXPECT_EQ(bench.manager->status().statusMessage, message(IsolatedSeatError::notInstalled));
    const auto token = bench.manager->config().agentSecretToken;
    bench.listen();
    bench.onMain([&] {
        bench.manager->performAction(IsolatedSeatAction::setupAndInstall);
        bench.manager->performAction(IsolatedSeatAction::setupAndInstall);
    });
    ASSERT_GE(bench.statuses.size(), 3u);
    EXPECT_EQ(bench.statuses.front().state, IsolatedSeatState::installing);
    EXPECT_TRUE(std::any_of(bench.statuses.begin(), bench.statuses.end(),
                            [](const auto& status) { return status.state == IsolatedSeatState::downloadingIPSW; }));
    const auto& last = bench.statuses.back();
    EXPECT_EQ(last.state, IsolatedSeatState::stopped);
    EXPECT_EQ(last.progress, 1);
    EXPECT_TRUE(last.ipswCached);
    EXPECT_TRUE(bench.manager->isInstalled());
    EXPECT_EQ(bench.manager->config().installedOSVersion, "Debian bookworm");
    EXPECT_EQ(bench.manager->config().installedOSBuild, "6.1.0-9-amd64");
    EXPECT_EQ(bench.manager->config().agentSecretToken, token);
    EXPECT_EQ(bench.logs,
              (std::vector<std::string>{"[独立席位] 开始安装独立席位 Debian 系统。",
                                        "[独立席位] " + std::string(message(IsolatedSeatError::alreadyInstalling)),
                                        "[独立席位] 独立席位 Debian 系统安装完成（bookworm，内核 6.1.0-9-amd64）。"}));
    // Installed: set-up builds nothing again.
    const auto seen = bench.statuses.size();
    bench.onMain([&] { bench.manager->startSetupAndInstall(); });
    EXPECT_EQ(bench.statuses.size(), seen);
    EXPECT_FALSE(bench.manager->isInstalling());
}

TEST(IsolatedSeatManagerTest, AFailedSetUpSaysWhyAndTheSeatStaysUninstalled) {
    auto bench = installingBench(testing::FakeInstallTools::Builder::fails);
    bench.listen();
    bench.onMain([&] { bench.manager->startSetupAndInstall(); });
    const auto& last = bench.statuses.back();
    EXPECT_EQ(last.state, IsolatedSeatState::error);
    EXPECT_TRUE(last.statusMessage.starts_with("安装独立席位失败：")) << last.statusMessage;
    EXPECT_NE(last.statusMessage.find("no mirror answered"), std::string::npos);
    EXPECT_EQ(bench.logs.back(), "[独立席位] " + last.statusMessage);
    EXPECT_FALSE(bench.manager->isInstalled());
    EXPECT_FALSE(std::filesystem::exists(bench.manager->store().diskImageURL()));
    bench.onMain([&] { bench.manager->refreshStatus(); });
    EXPECT_EQ(bench.statuses.back().state, IsolatedSeatState::notInstalled);
}

TEST(IsolatedSeatManagerTest, ClearingTheCacheLogsTheGigabytesFreed) {
    ManagerBench bench;
    bench.listen();
    const auto package = bench.folder / "cache/packages/var/cache/apt/archives/old_1_amd64.deb";
    std::filesystem::create_directories(package.parent_path());
    writeSparse(package, 3'221'225'472, 0);
    bench.onMain([&] {
        bench.manager->performAction(IsolatedSeatAction::clearIPSWCache);
        bench.manager->performAction(IsolatedSeatAction::clearIPSWCache);
    });
    EXPECT_EQ(bench.logs, (std::vector<std::string>{"[独立席位] 已清理 macOS IPSW 缓存，释放 3.00 GB 空间。",
                                                    "[独立席位] 已清理 macOS IPSW 缓存，释放 0.00 GB 空间。"}));
    EXPECT_FALSE(std::filesystem::exists(package));
}

TEST(IsolatedSeatManagerTest, AnAgentConnectingAndLeavingIsReported) {
    ManagerBench bench;
    bench.listen();
    {
        auto guest = bench.guestOfManager("guest-mac");
        ASSERT_FALSE(bench.statuses.empty());
        EXPECT_TRUE(bench.statuses.back().guestAgentConnected);
        EXPECT_EQ(bench.statuses.back().statusMessage, "独立席位运行中 · 增强助手已连入（guest-mac）");
        EXPECT_TRUE(bench.manager->isGuestConnected());
        guest.peer->closeSending();
        bench.runtime.runUntilIdle();
    }
    EXPECT_FALSE(bench.statuses.back().guestAgentConnected);
    EXPECT_FALSE(bench.manager->isGuestConnected());
    EXPECT_NE(
        std::find(bench.logs.begin(), bench.logs.end(), "[独立席位] 独立席位增强助手已断开（自动切回底层免驱输入）。"),
        bench.logs.end());
}

TEST(IsolatedSeatManagerTest, ThePreviewIsMadeOnFirstUseAndCropped) {
    ManagerBench bench;
    bench.listen();
    int geometry = 0;
    bench.manager->setOnCaptureGeometryChanged([&] { ++geometry; });
    EXPECT_EQ(bench.manager->captureWindowID(), 0u);
    EXPECT_EQ(bench.manager->surfaceWindowIfMade(), nullptr);
    bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::togglePreviewWindow); });
    ASSERT_NE(bench.manager->surfaceWindowIfMade(), nullptr);
    EXPECT_TRUE(bench.statuses.back().isPreviewWindowVisible);
    EXPECT_GT(bench.manager->captureWindowID(), 0u);
    EXPECT_EQ(geometry, 1);
    const auto crop = bench.manager->captureContentSourceRect();
    ASSERT_TRUE(crop.has_value());
    EXPECT_EQ(crop->y, AppWindow::titleBarHeight);

    bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::togglePreviewWindow); });
    EXPECT_FALSE(bench.statuses.back().isPreviewWindowVisible);
    EXPECT_EQ(bench.manager->captureContentSourceRect(), std::nullopt);
}

TEST(IsolatedSeatManagerTest, DisplayReconfiguration) {
    struct Case {
        const char* name;
        int64_t width, height;
        double scale;
        int refusals;
        std::optional<std::pair<int64_t, int64_t>> saved;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"clamped, one refusal then success",
         3841,
         2401,
         3.5,
         1,
         std::pair<int64_t, int64_t>{3840, 2400},
         {"[独立席位] 独立席位画面分辨率已动态切换为 3840×2400"}},
        {"raised to the floor",
         639,
         479,
         0.5,
         0,
         std::pair<int64_t, int64_t>{640, 480},
         {"[独立席位] 独立席位画面分辨率已动态切换为 640×480"}},
        {"two refusals keep the size",
         1920,
         1200,
         2,
         2,
         std::nullopt,
         {"[独立席位] 动态切换独立席位分辨率失败（将保持当前分辨率）：display busy"}},
        {"the same size at another scale does nothing", 2420, 1668, 1, 0, std::nullopt, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ManagerBench bench;
        auto machine = bench.adopt();
        machine->refusalsLeft = test.refusals;
        bench.listen();
        bench.onMain([&] { bench.manager->reconfigureDisplayIfNeeded(test.width, test.height, test.scale); });
        EXPECT_EQ(bench.logs, test.logs);
        const auto stored = IsolatedSeatStore({.dataFolder = bench.folder / "data",
                                               .cacheFolder = bench.folder / "cache",
                                               .homeFolder = bench.folder.path()},
                                              bench.runtime.clock())
                                .loadOrCreateConfig();
        const auto expected = test.saved.value_or(std::pair<int64_t, int64_t>{2420, 1668});
        EXPECT_EQ(std::pair(stored.lastDisplayWidthPx, stored.lastDisplayHeightPx), expected);
        EXPECT_EQ(std::pair(bench.manager->status().guestDisplayWidthPx, bench.manager->status().guestDisplayHeightPx),
                  expected);
        if (test.saved && test.scale > 3) {
            EXPECT_EQ(stored.lastScaleFactor, 3.0);
        }
    }
}

TEST(IsolatedSeatManagerTest, WithoutARunningMachineOnlyTheWindowFollows) {
    ManagerBench bench;
    auto machine = bench.adopt();
    machine->currentState = State::paused;
    bench.onMain([&] {
        bench.manager->setPreviewWindowVisible(false);
        bench.manager->reconfigureDisplayIfNeeded(1280, 800, 2);
    });
    EXPECT_TRUE(machine->reconfigureRequests.empty());
    EXPECT_EQ(bench.manager->surfaceWindowIfMade()->guestPixelSize(), (Size{1280, 800}));
    EXPECT_EQ(bench.manager->config().lastDisplayWidthPx, 2420);
}

TEST(IsolatedSeatManagerTest, AMachineThatNeverStopsIsForcedAfterTwentyFourPollsAndKept) {
    ManagerBench bench;
    auto machine = bench.adopt();
    machine->survivesForcedStop = true;
    bench.listen();
    const uint64_t startNs = bench.runtime.clock().monotonicNs();
    bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::stop); });
    bench.advance(5999ms);
    EXPECT_TRUE(machine->forcedStopsAtNs.empty());
    bench.advance(1ms);
    ASSERT_EQ(machine->forcedStopsAtNs.size(), 1u);
    EXPECT_EQ(machine->forcedStopsAtNs[0] - startNs, 6'000'000'000u);  // 24 polls of 250 ms
    const std::string text = "独立席位未能确认停止，已保留句柄以防磁盘锁冲突，请稍后重试。";
    EXPECT_EQ(bench.manager->status().state, IsolatedSeatState::error);
    EXPECT_EQ(bench.manager->status().statusMessage, text);
    EXPECT_EQ(bench.logs, (std::vector<std::string>{"[独立席位] " + text}));
    EXPECT_EQ(bench.manager->virtualMachine(), machine);

    // A second stop retries the same machine, which now goes.
    machine->stopsOnRequest = true;
    bench.onMain([&] { bench.manager->stop(); });
    EXPECT_EQ(machine->stopRequests, 2);
    EXPECT_EQ(bench.manager->virtualMachine(), nullptr);
    EXPECT_EQ(bench.logs.back(), "[独立席位] 独立席位 macOS 已关机。");
    EXPECT_EQ(bench.manager->status().state, IsolatedSeatState::unsupported);
}

TEST(IsolatedSeatManagerTest, SuspendAnnouncesTheSnapshotThenStops) {
    ManagerBench bench;
    auto machine = bench.adopt();
    machine->stopsOnRequest = true;
    bench.listen();
    bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::suspend); });
    ASSERT_EQ(bench.statuses.size(), 2u);
    EXPECT_EQ(bench.statuses[0].state, IsolatedSeatState::suspending);
    EXPECT_EQ(bench.statuses[0].statusMessage, "正在保存独立席位内存快照并休眠...");
    EXPECT_EQ(bench.statuses[1].state, IsolatedSeatState::unsupported);
    EXPECT_EQ(bench.manager->virtualMachine(), nullptr);
}

TEST(IsolatedSeatManagerTest, MachineCallbacksConcernOnlyTheHeldMachine) {
    ManagerBench bench;
    auto old = bench.adopt();
    auto held = bench.adopt();
    bench.listen();
    old->delegate.didStopWithError("boom");
    old->delegate.guestDidStop();
    bench.runtime.runUntilIdle();
    EXPECT_EQ(bench.manager->virtualMachine(), held);
    EXPECT_TRUE(bench.statuses.empty());
    EXPECT_TRUE(bench.logs.empty());

    held->delegate.didStopWithError("boom");
    bench.runtime.runUntilIdle();
    EXPECT_EQ(bench.manager->virtualMachine(), nullptr);
    EXPECT_EQ(bench.manager->status().state, IsolatedSeatState::error);
    EXPECT_EQ(bench.logs, (std::vector<std::string>{"[独立席位] 独立席位异常退出：boom"}));
}

TEST(IsolatedSeatManagerTest, AKeptDownloadIsCancelledWhenTheManagerGoes) {
    struct Download final : RestoreImageDownload {
        int* cancels;
        explicit Download(int* counter) : cancels(counter) {}
        void start(std::shared_ptr<RestoreImageDownloadDelegate>) override {}
        void cancel() override { ++*cancels; }
    };
    int cancels = 0;
    {
        ManagerBench bench;
        bench.onMain([&] { bench.manager->keepDownload(std::make_shared<Download>(&cancels), nullptr); });
        EXPECT_EQ(cancels, 0);
    }
    EXPECT_EQ(cancels, 1);
}

TEST(IsolatedSeatManagerTest, TheMonitorFollowsAnotherProcessesDownload) {
    const auto image = [](ManagerBench& bench) {
        return bench.folder / "cache/packages/var/cache/apt/archives/other_1_amd64.deb";
    };
    constexpr int64_t mib = 1'048'576;
    ManagerBench bench([&](ManagerBench& b) {
        std::filesystem::create_directories(image(b).parent_path());
        writeSparse(image(b), 10 * mib, b.runtime.clock().wallMs());
    });
    EXPECT_EQ(bench.manager->status().ipswDownloadedMB, 10);
    std::vector<std::pair<int, int64_t>> seen;  // (second, MB)
    const uint64_t startNs = bench.runtime.clock().monotonicNs();
    bench.manager->onStatusChanged = [&](const IsolatedSeatStatus& status) {
        seen.emplace_back(static_cast<int>((bench.runtime.clock().monotonicNs() - startNs) / 1'000'000'000),
                          status.ipswDownloadedMB);
    };
    for (int second = 1; second <= 6; ++second) {
        bench.advance(1s);
        writeSparse(image(bench), 10 * (second + 1) * mib, bench.runtime.clock().wallMs());
    }
    bench.advance(10s);  // 8 s after the last write the download counts as over
    // A monitor still running would see this; the file is too old to count as a download.
    writeSparse(image(bench), 500 * mib, bench.runtime.clock().wallMs() - 60'000);
    bench.advance(10s);
    // Each tick comes just before that second's write.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int64_t>>{{2, 20}, {4, 40}, {6, 60}, {8, 70}}));
}

TEST(IsolatedSeatManagerTest, AProbeBootUnderKvmThatNeverReachesTheAgentRestartsUnderTcgForGood) {
    ManagerBench bench([](ManagerBench& self) { self.makeFakeMachines(); });
    bench.install();
    EXPECT_EQ(bench.manager->status().state, IsolatedSeatState::stopped);
    bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::start); });
    ASSERT_EQ(bench.made.size(), 1u);
    EXPECT_EQ(bench.made[0].accelerator, GuestAccelerator::kvm);
    EXPECT_EQ(bench.manager->status().state, IsolatedSeatState::running);

    bench.advance(IsolatedSeatManager::kvmProbeLimit - 1s);
    EXPECT_EQ(bench.made.size(), 1u);
    bench.advance(1s);
    ASSERT_EQ(bench.made.size(), 2u);
    EXPECT_EQ(bench.machines[0]->forcedStopsAtNs.size(), 1u);
    EXPECT_EQ(bench.made[1].accelerator, GuestAccelerator::tcg);
    EXPECT_EQ(bench.remembered(), "tcg");
    EXPECT_EQ(bench.manager->status().state, IsolatedSeatState::running);

    // Later starts follow what the probe found, without probing again.
    bench.machines[1]->stopsOnRequest = true;
    bench.onMain([&] { bench.manager->stop(); });
    bench.advance(1s);
    bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::start); });
    bench.advance(IsolatedSeatManager::kvmProbeLimit + 1s);
    ASSERT_EQ(bench.made.size(), 3u);
    EXPECT_EQ(bench.made[2].accelerator, GuestAccelerator::tcg);
}

TEST(IsolatedSeatManagerTest, AnAgentUnderKvmKeepsKvmAndASettingChoosesWithoutAProbe) {
    struct Case {
        std::optional<GuestAccelerator> setting;
        bool agentComes;
        GuestAccelerator expected;
        std::string remembered;
    };
    for (const auto& test : {Case{std::nullopt, true, GuestAccelerator::kvm, "kvm"},
                             Case{GuestAccelerator::tcg, false, GuestAccelerator::tcg, ""},
                             Case{GuestAccelerator::kvm, false, GuestAccelerator::kvm, ""}}) {
        SCOPED_TRACE(test.remembered);
        ManagerBench bench([&](ManagerBench& self) {
            self.makeFakeMachines();
            self.accelerator = test.setting;
        });
        bench.install();
        bench.onMain([&] { bench.manager->performAction(IsolatedSeatAction::start); });
        std::optional<testing::SeatBridgePeer> agent;
        if (test.agentComes) agent.emplace(bench.guestOfManager("guest"));
        bench.advance(IsolatedSeatManager::kvmProbeLimit + 1s);
        ASSERT_EQ(bench.made.size(), 1u);
        EXPECT_EQ(bench.made[0].accelerator, test.expected);
        EXPECT_TRUE(bench.machines[0]->forcedStopsAtNs.empty());
        EXPECT_EQ(bench.remembered(), test.remembered);
    }
}

}  // namespace
}  // namespace isolated_seat_manager_test
}  // namespace orvane
