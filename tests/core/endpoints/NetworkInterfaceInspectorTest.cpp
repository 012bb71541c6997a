#include "core/endpoints/NetworkInterfaceInspector.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

InterfaceAddress v4(std::string name, std::string address) {
    return {.interfaceName = std::move(name),
            .interfaceIndex = 2,
            .family = AF_INET,
            .address = std::move(address),
            .isUp = true,
            .isRunning = true};
}

InterfaceAddress v6(std::string name, std::string address, uint32_t flags = 0) {
    auto entry = v4(std::move(name), std::move(address));
    entry.family = AF_INET6;
    entry.ipv6Flags = flags;
    return entry;
}

HostAddressesSnapshot scan(std::vector<InterfaceAddress> list, std::string host = "Studio") {
    return NetworkInterfaceInspector::scan(InterfaceList(std::move(list)), host);
}

using Strings = std::vector<std::string>;

TEST(NetworkInterfaceInspectorTest, OrdersPrivateIPv4AddressesByInterface) {
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> list;
        Strings expected;
    };
    auto down = v4("en2", "10.9.9.9");
    down.isRunning = false;
    auto loopback = v4("lo0", "127.0.0.1");
    loopback.isLoopback = true;
    const std::vector<Case> cases = {
        {"reserved range alone is published", {v4("en0", "192.168.71.5")}, {"192.168.71.5"}},
        {"reserved range gives way", {v4("en0", "192.168.71.5"), v4("en1", "10.0.0.2")}, {"10.0.0.2"}},
        {"en0 before en1", {v4("en1", "192.168.1.10"), v4("en0", "10.0.0.3")}, {"10.0.0.3", "192.168.1.10"}},
        {"bridges by name",
         {v4("bridge100", "192.168.64.1"), v4("bridge0", "192.168.65.1")},
         {"192.168.65.1", "192.168.64.1"}},
        {"a repeat is listed once", {v4("en0", "10.0.0.3"), v4("en0", "10.0.0.3")}, {"10.0.0.3"}},
        {"public, tunnel, peer-to-peer, loopback and down interfaces never",
         {v4("en0", "203.0.113.7"), v4("utun3", "10.1.0.1"), v4("awdl0", "10.2.0.1"), loopback, down},
         {}},
        {"172.16/12 edges",
         {v4("en0", "172.15.0.1"), v4("en0", "172.16.0.1"), v4("en0", "172.31.255.1"), v4("en0", "172.32.0.1")},
         {"172.16.0.1", "172.31.255.1"}},
        {"Linux names: eth0 first, never a tunnel's",
         {v4("tun0", "10.8.0.2"), v4("wg0", "10.9.0.2"), v4("docker0", "172.17.0.1"), v4("eth0", "192.168.1.20")},
         {"192.168.1.20", "172.17.0.1"}},
        {"cellular and the rest", {v4("vmnet1", "10.3.0.1"), v4("pdp_ip0", "10.4.0.1")}, {"10.4.0.1", "10.3.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(c.list).lanIPv4s, c.expected);
    }
}

TEST(NetworkInterfaceInspectorTest, ChoosesTheOverlayAddressByInterface) {
    EXPECT_EQ(scan({v4("en0", "100.64.0.9"), v4("utun4", "100.101.1.1")}).tailscaleIPv4, "100.101.1.1");
    EXPECT_EQ(scan({v4("utun4", "100.101.1.1"), v4("utun5", "100.101.1.2")}).tailscaleIPv4, "100.101.1.1");
    EXPECT_EQ(scan({v4("en0", "100.64.0.9"), v4("tailscale0", "100.100.3.4")}).tailscaleIPv4, "100.100.3.4");
    EXPECT_EQ(scan({v4("en0", "100.128.0.1"), v4("en0", "100.63.255.1")}).tailscaleIPv4, std::nullopt);
    EXPECT_EQ(scan({v4("en0", "100.64.0.9")}).lanIPv4s, Strings{}) << "an overlay address is no LAN address";
}

TEST(NetworkInterfaceInspectorTest, RanksGlobalIPv6AddressesAndKeepsThree) {
    using L = InterfaceList;
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> list;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {"stable beats temporary", {v6("en0", "2a01::9", L::ipv6Temporary), v6("en0", "2a01::1")}, {"2a01::1"}},
        {"secured temporary beats plain temporary on another interface",
         {v6("en1", "2a02::1", L::ipv6Temporary), v6("en2", "2a03::1", L::ipv6Temporary | L::ipv6Secured)},
         {"2a02::1", "2a03::1"}},
        {"never deprecated, tentative, duplicate, documentation, unique-local or link-local",
         {v6("en0", "2a01::1", L::ipv6Deprecated), v6("en0", "2a01::2", L::ipv6Tentative),
          v6("en0", "2a01::3", L::ipv6Duplicated), v6("en0", "2001:db8::1"), v6("en0", "fd00::1"), v6("en0", "fe80::1"),
          v6("en0", "2a01::4", 0x1000)},
         {}},
        {"three of four",
         {v6("en3", "2a04::1"), v6("en0", "2a01::1"), v6("en1", "2a02::1"), v6("en2", "2a03::1")},
         {"2a01::1", "2a02::1", "2a03::1"}},
        {"the reserved-range interface gains 40",
         {v6("en0", "2a01::1", L::ipv6Temporary), v4("bridge0", "192.168.71.1"), v6("bridge0", "2a05::1")},
         {"2a05::1", "2a01::1"}},
        {"letter case does not make two", {v6("en0", "2a01::AB"), v6("en1", "2a01::ab")}, {"2a01::AB"}},
        {"tunnels never", {v6("utun0", "2a06::1"), v6("wg0", "2a06::2"), v6("tun0", "2a06::3")}, {}},
        {"Linux names", {v6("docker0", "2a07::1"), v6("eth0", "2a07::2")}, {"2a07::2", "2a07::1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(c.list).publicIPv6s, c.expected);
    }
}

TEST(NetworkInterfaceInspectorTest, DerivesTheBonjourNameFromTheHostName) {
    for (const auto& [host, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"Studio.local", "Studio.local"},
             {"STUDIO.LOCAL", "STUDIO.LOCAL"},
             {" Studio\n", "Studio.local"},
             {"studio.example.net", std::nullopt},
             {"My Mac", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(host);
        EXPECT_EQ(NetworkInterfaceInspector::bonjourHostName(host), expected);
    }
    const auto empty = scan({});
    EXPECT_EQ(empty, (HostAddressesSnapshot{.bonjourHostName = "Studio.local"})) << "no interfaces, still a name";
}

TEST(NetworkInterfaceInspectorTest, FindsTheInterfaceOfALocalIPv6Address) {
    const InterfaceList list({v6("utun0", "2001:db8:9::1"), v6("en0", "2001:db8:1::5"), v6("lo0", "::1")});
    EXPECT_EQ(NetworkInterfaceInspector::interfaceName("[2001:db8:1::5%en0]", list), "en0");
    EXPECT_EQ(NetworkInterfaceInspector::interfaceName("2001:DB8:1::5", list), "en0");
    EXPECT_EQ(NetworkInterfaceInspector::interfaceName("192.0.2.1", list), std::nullopt);
    EXPECT_EQ(NetworkInterfaceInspector::interfaceName("2001:db8:9::1", list), std::nullopt) << "only on a tunnel";
    EXPECT_EQ(NetworkInterfaceInspector::interfaceName("::1", list), std::nullopt);
    EXPECT_EQ(NetworkInterfaceInspector::interfaceName("  ", list), std::nullopt);
}

TEST(NetworkInterfaceInspectorTest, QueriesGoThroughItsSources) {
    NetworkInterfaceInspector inspector({.interfaces =
                                             [] {
                                                 return InterfaceList({v4("en0", "10.0.0.3"), v6("en0", "2a01::1")});
                                             },
                                         .hostName = [] { return std::string("Studio"); }});
    EXPECT_EQ(inspector.currentAllHostAddresses().primaryLANIPv4(), "10.0.0.3");
    EXPECT_EQ(inspector.currentBonjourHostName(), "Studio.local");
    EXPECT_EQ(inspector.currentHostAddresses(),
              (NetworkInterfaceInspector::PrimaryAddresses{"10.0.0.3", "2a01::1", std::nullopt}));
    EXPECT_EQ(inspector.interfaceName("2a01::1"), "en0");
}

}  // namespace
}  // namespace orvane
