// The real scan inside a network namespace this test makes (unshare on a
// thread of its own, so only that thread moves): veth links named like a
// Linux machine's, with private, overlay, documentation, unique-local and
// deprecated addresses, and two default routes. Skipped, with the reason, where that cannot run.

#include <sched.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/endpoints/NetworkInterfaceInspector.h"
#include "platform/net/DefaultRoute.h"

namespace orvane {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(NetworkInterfaceInspectorNetTest, ScansRealInterfacesInANamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    if (!run("command -v ip")) GTEST_SKIP() << "ip (iproute2) is not installed";
    std::optional<std::string> skipped;
    HostAddressesSnapshot snapshot;
    std::optional<std::string> carrier, defaultRoute;
    std::thread inside([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skipped = "unshare(CLONE_NEWNET) refused";
            return;
        }
        // A dummy link would do, but the module is often missing; veth pairs
        // need no module beyond what namespaces already need.
        const std::vector<std::string> setup = {
            "ip link set lo up",
            "ip link add eth0 type veth peer name peer0",
            "ip link add docker0 type veth peer name peer1",
            "ip link add tun0 type veth peer name peer2",
            "ip link set eth0 up",
            "ip link set peer0 up",
            "ip link set docker0 up",
            "ip link set peer1 up",
            "ip link set tun0 up",
            "ip link set peer2 up",
            "ip addr add 192.168.1.10/24 dev eth0",
            "ip addr add 172.17.0.1/16 dev docker0",
            "ip addr add 10.8.0.2/24 dev tun0",
            "ip addr add 100.100.1.1/32 dev tun0",
            "ip -6 addr add 2a01:4f8::6/64 dev eth0 nodad",
            "ip -6 addr add 2a01:4f8::5/64 dev eth0 nodad preferred_lft 0",
            "ip -6 addr add 2001:db8::5/64 dev eth0 nodad",
            "ip -6 addr add fd00::5/64 dev eth0 nodad",
            "ip -6 addr add 2a01:4f9::1/64 dev tun0 nodad",
            "ip route add default via 192.168.1.1 dev eth0 metric 200",
            "ip route add default via 10.8.0.1 dev tun0 metric 100",
        };
        for (const auto& command : setup) {
            if (!run(command)) {
                skipped = "cannot set up the namespace: " + command;
                return;
            }
        }
        NetworkInterfaceInspector inspector(
            {.interfaces = [] { return InterfaceList::current(); }, .hostName = [] { return std::string("nstest"); }});
        // veth carriers come up asynchronously; wait (bounded) for all three.
        for (int i = 0; i < 200; ++i) {
            snapshot = inspector.currentAllHostAddresses();
            if (snapshot.lanIPv4s.size() == 2 && snapshot.tailscaleIPv4) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        carrier = inspector.interfaceName("2a01:4f8::5");
        defaultRoute = defaultRouteIPv4InterfaceName();
    });
    inside.join();
    if (skipped) GTEST_SKIP() << *skipped;
    EXPECT_EQ(snapshot.lanIPv4s, (std::vector<std::string>{"192.168.1.10", "172.17.0.1"}));
    EXPECT_EQ(snapshot.publicIPv6s, (std::vector<std::string>{"2a01:4f8::6"})) << "deprecated, documentation, "
                                                                                  "unique-local and tunnel left out";
    EXPECT_EQ(snapshot.tailscaleIPv4, "100.100.1.1");
    EXPECT_EQ(snapshot.bonjourHostName, "nstest.local");
    EXPECT_EQ(carrier, "eth0");
    EXPECT_EQ(defaultRoute, "tun0") << "the lower metric";
}

}  // namespace
}  // namespace orvane
