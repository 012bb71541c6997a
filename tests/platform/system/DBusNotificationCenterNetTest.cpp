#include "platform/system/DBusNotificationCenter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/net/support/Collected.h"
#include "tests/platform/system/support/PrivateBus.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::canLinger;
using testing::Child;
using testing::contents;
using testing::lingering;
using testing::PrivateBusTest;

constexpr const char* railDidUpdate = "com.quenlyworks.ecosystem.windowRailDidUpdate";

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
