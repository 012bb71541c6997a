// The path monitor and the Avahi advertiser against the real system, inside a
// network namespace this test makes: its own links, its own D-Bus and its own
// Avahi daemon, so nothing is announced on the machine's own network. Skipped,
// with the reason, where that cannot run (not root, no `ip netns`, packages
// missing).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/common/Log.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/Collected.h"
#include "support/NetworkNamespace.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::Collected;
using testing::missingNamespaceRequirement;
using testing::NetworkNamespace;
using testing::output;
using testing::run;

bool hasInterface(const NetworkPath& path, const std::string& name) {
    for (const auto& interface : path.availableInterfaces) {
        if (interface.name == name) return true;
    }
    return false;
}

TEST(NetworkNamespaceNetTest, ThePathMonitorSeesANewLinkAndAvahiAnnouncesTheTxtRecord) {
    if (auto missing = missingNamespaceRequirement()) GTEST_SKIP() << *missing;
    NetworkNamespace ns;
    if (!ns.isMade()) GTEST_SKIP() << "cannot make a network namespace with a veth pair here";

    ThreadRuntime runtime;
    NetIo io(runtime);
    auto queue = runtime.makeQueue("test.netns");

    // The path monitor, watching the namespace.
    auto monitor = io.makePathMonitor();
    Collected<NetworkPath> paths;
    monitor->setUpdateHandler([&](const NetworkPath& path) { paths.add(path); });
    ASSERT_TRUE(ns.inside([&] { monitor->start(queue); }));
    ASSERT_TRUE(paths.waitFor(1));
    EXPECT_TRUE(hasInterface(paths.values().back(), "ov0"));
    // A dummy link where the kernel has the module, else another veth pair.
    std::string added = "ovdummy";
    if (run(ns.exec("ip link add ovdummy type dummy")) != 0) {
        added = "ov2";
        ASSERT_EQ(run(ns.exec("ip link add ov2 type veth peer name ov3")), 0);
        ASSERT_EQ(run(ns.exec("ip link set ov3 up")), 0);
    }
    ASSERT_EQ(run(ns.exec("ip link set " + added + " up")), 0);
    bool seen = false;
    for (size_t count = paths.size() + 1; !seen && paths.waitFor(count); ++count) {
        seen = hasInterface(paths.values().back(), added);
    }
    EXPECT_TRUE(seen) << "the path monitor never reported " << added;
    monitor->cancel();

    // A bus of our own, then the advertiser, then the daemon: the service is
    // announced once the daemon appears.
    ASSERT_TRUE(ns.startBus());

    ScopedLogCapture log;
    auto advertiser = io.makeServiceAdvertiser();
    advertiser->advertise({.name = "Orvane Namespace Test",
                           .type = "_orvane._tcp",
                           .port = 9470,
                           .txt = {{"id", "6A1F0C2E-0000-4000-8000-00000000BEEF"}, {"mp", "9471"}}});
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(ns.startAvahi());
    std::string browsed;
    // The daemon probes its names first; until it is done a browse finds nothing.
    for (int attempt = 0; attempt < 10; ++attempt) {
        browsed = output(ns.exec("timeout 5 avahi-browse -rtp _orvane._tcp"));
        if (browsed.find("\"id=6A1F0C2E-0000-4000-8000-00000000BEEF\"") != std::string::npos) break;
        std::this_thread::sleep_for(250ms);
    }
    const auto advertiserLines = log->messages("Bonjour");
    ASSERT_FALSE(advertiserLines.empty());
    EXPECT_EQ(advertiserLines.front(), "Avahi daemon not reachable; the service is advertised when it appears");
    if (browsed.find("\"id=") == std::string::npos) {
        // What the advertiser said, and everything the daemon knows of.
        for (const auto& line : log->messages()) std::printf("log: %s\n", line.c_str());
        std::printf("all services: %s\n", output(ns.exec("timeout 5 avahi-browse -atp")).c_str());
    }
    EXPECT_NE(browsed.find("Orvane\\032Namespace\\032Test;_orvane._tcp;local"), std::string::npos) << browsed;
    EXPECT_NE(browsed.find("\"mp=9471\""), std::string::npos) << browsed;
    EXPECT_NE(browsed.find("\"id=6A1F0C2E-0000-4000-8000-00000000BEEF\""), std::string::npos) << browsed;
    advertiser.reset();
    ns.stopDaemons();
}

}  // namespace
}  // namespace orvane
