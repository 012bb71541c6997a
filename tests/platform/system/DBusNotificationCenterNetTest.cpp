#include "platform/system/DBusNotificationCenter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/net/support/Collected.h"
#include "tests/platform/net/support/Eventually.h"
#include "tests/platform/store/support/TemporaryFolder.h"

extern char** environ;

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* railDidUpdate = "com.quenlyworks.ecosystem.windowRailDidUpdate";

// A child process with its output in a file, stopped by its pid.
class Child {
  public:
    Child(std::vector<std::string> arguments, const std::string& outputPath) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Waits for a short-lived child; its exit status, or none after 5 s.
    std::optional<int> wait() {
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
};

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private session bus in a temporary folder, open to every user of the
// machine so that a test can send from another account.
class PrivateBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
        ::chmod(folder_.path().c_str(), 0755);
        const auto config = folder_ / "bus.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (folder_ / "bus").string()
                              << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        daemon_.emplace(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()},
            (folder_ / "daemon.log").string());
        if (!testing::eventually([&] { return std::filesystem::exists(folder_ / "bus"); })) {
            GTEST_SKIP() << "the private dbus-daemon did not start: " << contents(folder_ / "daemon.log");
        }
        address_ = "unix:path=" + (folder_ / "bus").string();
    }

    testing::TemporaryFolder folder_;
    std::optional<Child> daemon_;
    std::string address_;
};

// dbus-send exits as soon as its signal is written, and a connection that has
// left the bus can no longer be vouched for, so its signal would be dropped.
// strace holds its exit back for half a second: the connection stays while
// the bus tells us who sent the signal.
std::vector<std::string> lingering(std::vector<std::string> command) {
    std::vector<std::string> traced = {"/usr/bin/strace",
                                       "-f",
                                       "-o",
                                       "/dev/null",
                                       "-e",
                                       "trace=exit_group",
                                       "-e",
                                       "inject=exit_group:delay_enter=500000"};
    traced.insert(traced.end(), command.begin(), command.end());
    return traced;
}

bool canLinger() {
    return ::access("/usr/bin/strace", X_OK) == 0 && ::system("/usr/bin/strace -o /dev/null /bin/true") == 0;
}

TEST_F(PrivateBusTest, DbusSendReachesUsWithItsVerifiedPidNotTheOneItClaims) {
    if (!canLinger()) GTEST_SKIP() << "strace (package strace) cannot run here to hold dbus-send's exit";
    ThreadRuntime runtime;
    DBusNotificationCenter center(runtime, {.busAddress = address_});
    ASSERT_TRUE(center.isConnected());
    testing::Collected<DistributedNotification> heard;
    ASSERT_NE(0u, center.addObserver(railDidUpdate, [&](const auto& notification) { heard.add(notification); }));

    // The signal claims pid 1 in its body; the bus knows better.
    Child send(lingering({"/usr/bin/dbus-send", "--bus=" + address_, "--type=signal", "/x", railDidUpdate,
                          "dict:string:int32:senderPID,1"}),
               (folder_ / "send.log").string());
    // strace runs dbus-send as its child: the bus knows that pid.
    const pid_t tracer = send.pid();
    ASSERT_GT(tracer, 0);
    ASSERT_EQ(std::optional<int>(0), send.wait()) << contents(folder_ / "send.log");
    ASSERT_TRUE(heard.waitFor(1)) << "dropped as unverified: " << center.debugState().droppedUnverified;
    const auto notification = heard.values().front();
    EXPECT_EQ(railDidUpdate, notification.name);
    EXPECT_NE(1, notification.senderPid);
    EXPECT_NE(static_cast<int32_t>(::getpid()), notification.senderPid);
    // A child of the tracer: started after it, so a larger pid unless the
    // pid space wrapped in between.
    EXPECT_GT(notification.senderPid, 1);
    const auto debug = center.debugState();
    EXPECT_EQ(0u, debug.droppedOtherUser + debug.droppedUnverified);
}

TEST_F(PrivateBusTest, DbusMonitorSeesOurSignalAndWeHearOurOwnPost) {
    if (::access("/usr/bin/dbus-monitor", X_OK) != 0) GTEST_SKIP() << "dbus-monitor is not installed";
    const auto log = folder_ / "monitor.log";
    Child monitor({"dbus-monitor", "--address", address_, "type='signal',interface='com.quenlyworks.ecosystem'"},
                  log.string());
    // The monitor prints the bus's NameAcquired/NameLost once it listens.
    ASSERT_TRUE(testing::eventually([&] { return contents(log).find("NameLost") != std::string::npos; }))
        << contents(log);

    ThreadRuntime runtime;
    DBusNotificationCenter center(runtime, {.busAddress = address_});
    testing::Collected<DistributedNotification> heard;
    center.addObserver(railDidUpdate, [&](const auto& notification) { heard.add(notification); });
    ASSERT_TRUE(center.post(railDidUpdate));

    EXPECT_TRUE(testing::eventually([&] {
        const std::string seen = contents(log);
        return seen.find("interface=com.quenlyworks.ecosystem; member=windowRailDidUpdate") != std::string::npos &&
               seen.find("senderPID") != std::string::npos;
    })) << contents(log);
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ((DistributedNotification{railDidUpdate, static_cast<int32_t>(::getpid())}), heard.values().front());
}

TEST_F(PrivateBusTest, ASignalFromAnotherUserIsDropped) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "sending as another user needs root and setpriv";
    }
    if (!canLinger()) GTEST_SKIP() << "strace (package strace) cannot run here to hold dbus-send's exit";
    ThreadRuntime runtime;
    DBusNotificationCenter center(runtime, {.busAddress = address_});
    testing::Collected<DistributedNotification> heard;
    center.addObserver(railDidUpdate, [&](const auto& notification) { heard.add(notification); });
    Child send(lingering({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/dbus-send",
                          "--bus=" + address_, "--type=signal", "/x", railDidUpdate}),
               (folder_ / "send.log").string());
    ASSERT_EQ(std::optional<int>(0), send.wait()) << contents(folder_ / "send.log");
    ASSERT_TRUE(testing::eventually([&] { return center.debugState().droppedOtherUser == 1; }))
        << "dropped as unverified: " << center.debugState().droppedUnverified << "; " << contents(folder_ / "send.log");
    EXPECT_EQ(0u, heard.size());
}

TEST(DBusNotificationCenterTest, WithoutABusItSaysSoAndPostsNothing) {
    ThreadRuntime runtime;
    std::vector<std::string> lines;
    DBusNotificationCenter center(runtime, {.busAddress = "unix:path=/nonexistent/orvane-bus",
                                            .onLog = [&](const std::string& line) { lines.push_back(line); }});
    EXPECT_FALSE(center.isConnected());
    EXPECT_EQ(1u, lines.size());
    EXPECT_FALSE(center.post(railDidUpdate));
    EXPECT_EQ(0u, center.addObserver(railDidUpdate, [](const auto&) {}));
}

}  // namespace
}  // namespace orvane
