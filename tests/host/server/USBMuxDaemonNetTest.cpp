// The USB watcher against Debian's own usbmuxd, started in a private mount
// and network namespace: its socket lands in a folder of the test (bound
// over /run inside the namespace), so the machine's daemon, if any, is never
// touched and no device can appear.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/server/USBMuxWatcher.h"
#include "platform/net/NetIo.h"
#include "platform/net/UnixStreamConnector.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/net/support/Daemon.h"
#include "tests/platform/net/support/Eventually.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* daemonProgram = "/usr/sbin/usbmuxd";

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(USBMuxDaemonNetTest, TheWatcherListensOnTheRealDaemonAndLeavesWhenStopped) {
    if (::access(daemonProgram, X_OK) != 0)
        GTEST_SKIP() << daemonProgram << " is not installed (scripts/deps.sh installs it)";
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
    testing::TemporaryFolder folder;
    const auto run = folder.path() / "run";
    const auto logFile = folder.path() / "usbmuxd.log";
    std::filesystem::create_directories(run);
    // Inside the namespace /run (and so /var/run/usbmuxd) is the test's folder.
    // The daemon's log goes to its stderr, which is unbuffered, unlike its
    // log file.
    testing::Daemon daemon({"/usr/bin/unshare", "--mount", "--net", "--fork", "--kill-child", "/bin/sh", "-c",
                            "mount --make-rprivate / && mount --bind \"$0\" /run && exec \"$1\" -f -v -v -n 2>\"$2\"",
                            run.string(), daemonProgram, logFile.string()});
    const auto socketPath = run / "usbmuxd";
    if (!testing::eventually([&] { return std::filesystem::exists(socketPath) || daemon.hasExited(); }) ||
        !std::filesystem::exists(socketPath)) {
        GTEST_SKIP() << "usbmuxd could not start in a private mount and network namespace here "
                        "(unshare needs CAP_SYS_ADMIN): "
                     << readText(logFile);
    }

    ThreadRuntime runtime;
    NetIo io{runtime};
    auto watcher =
        USBMuxWatcher::create(runtime, {.hostID = "HOST-1",
                                        .hostName = "Studio",
                                        .connector = std::make_shared<UnixStreamConnector>(
                                            io.context(), UnixStreamConnectorOptions{.path = socketPath}),
                                        .params = {.listenRetryUnreachable = 100ms, .listenRetryRefused = 100ms}});
    watcher->start();
    // The daemon took our Listen (it answers Result 0, else it would not say so).
    ASSERT_TRUE(testing::eventually([&] { return readText(logFile).find("now LISTENING") != std::string::npos; }))
        << readText(logFile);
    EXPECT_TRUE(watcher->debugState().isListening);
    EXPECT_TRUE(watcher->debugState().attachedUSBDevices.empty());

    watcher->stop();
    // The daemon lets the client go: after "connection closed", or after a
    // reset when the stop came before the watcher had read the daemon's
    // answer (a socket closed with unread bytes is reset).
    EXPECT_TRUE(testing::eventually([&] {
        return readText(logFile).find("is going to be disconnected") != std::string::npos;
    })) << readText(logFile);
    EXPECT_FALSE(watcher->debugState().isListening);
}

}  // namespace
}  // namespace orvane
