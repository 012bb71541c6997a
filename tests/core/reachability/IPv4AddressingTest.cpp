#include <gtest/gtest.h>

#include "core/reachability/IPv4HostResolver.h"
#include "core/reachability/IPv4PunchUDPSocket.h"
#include "platform/runtime/VirtualClock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(IPv4HostResolverTest, LiteralsNeedNoLookupAndAnswersLastTenMinutes) {
    int lookups = 0;
    IPv4HostResolver resolver([&](const std::string& host) -> std::optional<std::string> {
        ++lookups;
        if (host == "nowhere.test") return std::nullopt;
        return "198.51.100." + std::to_string(lookups);
    });
    const MonotonicTime start(1000s);
    EXPECT_EQ(resolver.resolve("203.0.113.9", start), "203.0.113.9");
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(resolver.resolve("Stun.Example.test", start), "198.51.100.1");
    EXPECT_EQ(resolver.resolve("stun.example.TEST", start + 599s), "198.51.100.1") << "cached by lower-case name";
    EXPECT_EQ(resolver.resolve("stun.example.test", start + 600s), "198.51.100.2") << "expired";
    EXPECT_FALSE(resolver.resolve("nowhere.test", start));
    EXPECT_FALSE(resolver.resolve("nowhere.test", start));
    EXPECT_EQ(lookups, 4) << "failures are not cached";
}

TEST(IPv4HostResolverTest, TheCacheNeverHoldsMoreThanSixtyFiveAnswers) {
    IPv4HostResolver resolver([](const std::string&) { return std::optional<std::string>("192.0.2.1"); });
    const MonotonicTime now(1000s);
    for (int i = 0; i < 65; ++i) resolver.resolve("host" + std::to_string(i) + ".test", now);
    EXPECT_EQ(resolver.cachedCount(), 65u);
    resolver.resolve("one-more.test", now);
    EXPECT_EQ(resolver.cachedCount(), 1u);
}

TEST(IPv4PunchUDPSocketTest, ParsesHostPortAtTheLastColon) {
    const VirtualClock clock;
    using HostPort = IPv4PunchUDPSocket::HostPort;
    struct Case {
        std::optional<std::string> text;
        std::optional<HostPort> expected;
    };
    for (const auto& c : {
             Case{" 203.0.113.9:9478\n", HostPort{"203.0.113.9", 9478}},
             Case{"203.0.113.9:+9478", HostPort{"203.0.113.9", 9478}},
             Case{"203.0.113.9:0", std::nullopt},
             Case{"203.0.113.9:", std::nullopt},
             Case{"203.0.113.9:65536", std::nullopt},
             Case{"203.0.113.9:-1", std::nullopt},
             Case{"203.0.113.9", std::nullopt},
             Case{"203.0.113.9:1:2", std::nullopt},  // the host keeps a colon and cannot resolve
             Case{"   ", std::nullopt},
             Case{std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(IPv4PunchUDPSocket::parseHostPort(c.text, clock), c.expected);
    }
}

TEST(IPv4PunchUDPSocketTest, MakesSocketAddressesFromDottedLiteralsOnly) {
    const auto address = IPv4PunchUDPSocket::makeSockAddr("192.0.2.33", 675);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->sin_family, AF_INET);
    EXPECT_EQ(ntohs(address->sin_port), 675);
    EXPECT_EQ(ntohl(address->sin_addr.s_addr), 0xC0000221u);
    EXPECT_FALSE(IPv4PunchUDPSocket::makeSockAddr("192.0.2.33", 0));
    EXPECT_FALSE(IPv4PunchUDPSocket::makeSockAddr("example.test", 675));
    EXPECT_FALSE(IPv4PunchUDPSocket::makeSockAddr("::1", 675));
}

InterfaceAddress v4(std::string name, std::string address, uint32_t index = 2) {
    return {.interfaceName = std::move(name),
            .interfaceIndex = index,
            .family = AF_INET,
            .address = std::move(address),
            .isUp = true,
            .isRunning = true};
}

TEST(IPv4PunchUDPSocketTest, ChoosesTheWiredOrWiFiInterface) {
    struct Case {
        const char* name;
        std::optional<std::string> defaultRoute;
        std::vector<InterfaceAddress> list;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"default route on eth0", "eth0", {v4("wlan0", "192.168.1.5"), v4("eth0", "10.0.0.2")}, "eth0"},
        {"default route through a tunnel", "wg0", {v4("wg0", "10.8.0.2"), v4("wlp2s0", "192.168.1.5")}, "wlp2s0"},
        {"mac names", "utun3", {v4("en0", "192.168.1.5")}, "en0"},
        {"only link-local", std::nullopt, {v4("eth0", "169.254.3.4")}, std::nullopt},
        {"benchmarking range", std::nullopt, {v4("eth0", "198.19.0.1"), v4("eth1", "192.168.2.2")}, "eth1"},
        {"bridge is not physical", "docker0", {v4("docker0", "172.17.0.1")}, std::nullopt},
        {"the default route is taken without looking at its address", "eth0", {v4("eth0", "169.254.3.4")}, "eth0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IPv4PunchUDPSocket::primaryPhysicalIPv4InterfaceName(c.defaultRoute, InterfaceList(c.list)),
                  c.expected);
    }
}

}  // namespace
}  // namespace orvane
