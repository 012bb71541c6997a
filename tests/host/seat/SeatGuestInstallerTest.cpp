#include "host/seat/SeatGuestInstaller.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "platform/runtime/ThreadRuntime.h"
#include "tests/host/seat/support/FakeInstallTools.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace seat_guest_installer_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeInstallTools;

// One installation with stand-in tools on real threads: its progress and
// its outcome, waited for with a bound.
struct InstallRun {
    explicit InstallRun(FakeInstallTools::Builder builder)
        : tools(folder / "tools", builder), installer(SeatGuestInstaller::create(tools.options(runtime))) {}

    SeatGuestInstaller::Target target() const {
        return {.workFolder = folder / "bundle/install.partial",
                .packageCache = folder / "cache/packages",
                .disk = folder / "bundle/Disk.img",
                .kernel = folder / "bundle/vmlinuz",
                .initrd = folder / "bundle/initrd.img",
                .diskGB = 2};
    }
    void start() {
        runtime.mainQueue()->sync([this] {
            EXPECT_TRUE(installer->start(
                target(), [this](const SeatInstallProgress& progress) { progresses.push_back(progress); },
                [this](const SeatGuestInstaller::Outcome& outcome) { finished.set_value(outcome); }));
            // A second start while one runs is refused.
            EXPECT_FALSE(installer->start(target(), {}, {}));
        });
    }
    SeatGuestInstaller::Outcome outcome() {
        auto future = finished.get_future();
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "no outcome within a minute";
            return std::unexpected(std::string("timeout"));
        }
        return future.get();
    }

    testing::TemporaryFolder folder;
    ThreadRuntime runtime;
    FakeInstallTools tools;
    std::shared_ptr<SeatGuestInstaller> installer;
    std::vector<SeatInstallProgress> progresses;  // main queue
    std::promise<SeatGuestInstaller::Outcome> finished;
};

TEST(SeatGuestInstallerTest, AFinishedBuildMovesTheNewestKernelAndAGrownDiskIntoPlace) {
    InstallRun run(FakeInstallTools::Builder::succeeds);
    run.start();
    const auto outcome = run.outcome();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, (SeatGuestInstaller::Installed{.suite = "bookworm", .kernelVersion = "6.1.0-9-amd64"}));
    const auto target = run.target();
    EXPECT_EQ(fs::file_size(target.disk), uintmax_t{2} << 30);
    EXPECT_EQ(fs::status(target.disk).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::file_size(target.kernel), std::string("vmlinuz-6.1.0-9-amd64").size());
    EXPECT_TRUE(fs::exists(target.initrd));
    EXPECT_FALSE(fs::exists(target.workFolder));
    EXPECT_TRUE(fs::exists(target.packageCache / "var/cache/apt/archives/linux-image_1_amd64.deb"));
    const std::string image = (target.workFolder / "Disk.img.part").string();
    EXPECT_EQ(run.tools.loggedCalls(),
              "e2fsck -f -y " + image + "\nresize2fs " + image + "\ntune2fs -j " + image + "\n");
    run.runtime.mainQueue()->sync([&] {
        ASSERT_GE(run.progresses.size(), 4u);
        EXPECT_EQ(run.progresses[1].state, IsolatedSeatState::downloadingIPSW);
        EXPECT_EQ(run.progresses.back().state, IsolatedSeatState::installing);
        EXPECT_TRUE(std::is_sorted(run.progresses.begin(), run.progresses.end(),
                                   [](const auto& a, const auto& b) { return a.fraction < b.fraction; }));
        EXPECT_FALSE(run.installer->isRunning());
    });
}

TEST(SeatGuestInstallerTest, AFailedOrCancelledBuildLeavesNoDisk) {
    for (const auto builder : {FakeInstallTools::Builder::fails, FakeInstallTools::Builder::hangs}) {
        SCOPED_TRACE(static_cast<int>(builder));
        InstallRun run(builder);
        fs::create_directories(run.folder / "bundle");
        run.start();
        if (builder == FakeInstallTools::Builder::hangs) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!fs::exists(run.tools.grandchildPid) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            run.runtime.mainQueue()->sync([&] { run.installer->cancel(); });
        }
        const auto outcome = run.outcome();
        ASSERT_FALSE(outcome.has_value());
        if (builder == FakeInstallTools::Builder::fails) {
            EXPECT_NE(outcome.error().find("no mirror answered"), std::string::npos) << outcome.error();
        } else {
            EXPECT_EQ(outcome.error(), SeatGuestInstaller::cancelledText);
            // The whole group went, the builder's own children too.
            std::ifstream pidFile(run.tools.grandchildPid);
            pid_t grandchild = 0;
            pidFile >> grandchild;
            ASSERT_GT(grandchild, 0);
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (::kill(grandchild, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_NE(::kill(grandchild, 0), 0);
        }
        EXPECT_FALSE(fs::exists(run.target().disk));
        EXPECT_FALSE(fs::exists(run.target().kernel));
        EXPECT_FALSE(fs::exists(run.target().workFolder));
    }
}

TEST(SeatGuestInstallerTest, TheProgressOfTheBuildersLines) {
    const struct {
        std::string_view line;
        std::optional<IsolatedSeatState> state;
    } cases[] = {
        {"I: downloading packages with apt...", IsolatedSeatState::downloadingIPSW},
        {"I: installing remaining packages inside the chroot...", IsolatedSeatState::installing},
        {"Get:1 http://deb.debian.org/debian bookworm InRelease", std::nullopt},
        {"E: downloading packages with apt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto progress = SeatInstallProgress::ofBuilderLine(c.line);
        EXPECT_EQ(progress ? std::optional(progress->state) : std::nullopt, c.state);
    }
}

}  // namespace
}  // namespace seat_guest_installer_test
}  // namespace orvane
