#include "core/control/NetworkPathKind.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

TEST(NetworkPathKindTest, CaptionsAreTheRawValues) {
    struct Case {
        NetworkPathKind kind;
        std::string_view caption;
        bool local;
    };
    const Case cases[] = {
        {NetworkPathKind::usbDirect, "USB 直连", true},    {NetworkPathKind::lan, "LAN 局域网", true},
        {NetworkPathKind::ipv6Direct, "IPv6 直连", false}, {NetworkPathKind::ipv4Punch, "IPv4 P2P 打洞", false},
        {NetworkPathKind::tailscale, "Tailscale", false},  {NetworkPathKind::encryptedRelay, "加密中继", false},
        {NetworkPathKind::manual, "手动地址", false},
    };
    ASSERT_EQ(allNetworkPathKinds.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allNetworkPathKinds[i], cases[i].kind);
        EXPECT_EQ(toString(cases[i].kind), cases[i].caption);
        EXPECT_EQ(networkPathKindFromString(cases[i].caption), cases[i].kind);
        EXPECT_EQ(isLocalHighBandwidth(cases[i].kind), cases[i].local);
        EXPECT_EQ(json::encode(cases[i].kind), json::Json(cases[i].caption));
    }
    for (std::string_view bad : {"tailscale", "LAN", " LAN 局域网", "lan", ""}) {
        EXPECT_FALSE(networkPathKindFromString(bad)) << bad;
        EXPECT_FALSE(json::decode<NetworkPathKind>(json::Json(bad))) << bad;
    }
}

TEST(NetworkPathKindTest, ClassifiesRemoteHostsByTheirText) {
    struct Case {
        std::string_view given;
        std::string_view ip;
        NetworkPathKind path;
    };
    using enum NetworkPathKind;
    const Case cases[] = {
        // IPv6 zone and IPv4-mapped forms are cut down first.
        {"fe80::1%en0", "fe80::1", lan},
        {"fe80::1%", "fe80::1", lan},
        {"::ffff:192.168.1.2", "192.168.1.2", lan},
        {"::ffff:192.168.1.4", "192.168.1.4", lan},
        {"::FFFF:203.0.113.7", "203.0.113.7", manual},
        {"::ffff:10.0.0.1%eth0", "10.0.0.1", lan},
        // IPv6.
        {"2001:db8::5", "2001:db8::5", ipv6Direct},
        {"FE80::AB", "FE80::AB", lan},
        {"fd12::9", "fd12::9", lan},
        {"fc00::1", "fc00::1", lan},
        {"::1", "::1", lan},
        {"::", "::", ipv6Direct},
        {"fe8::1", "fe8::1", ipv6Direct},
        // IPv4 private, loopback, link-local and overlay ranges with their edges.
        {"10.0.0.1", "10.0.0.1", lan},
        {"127.0.0.1", "127.0.0.1", lan},
        {"169.254.3.3", "169.254.3.3", lan},
        {"169.253.3.3", "169.253.3.3", manual},
        {"172.16.0.1", "172.16.0.1", lan},
        {"172.31.255.255", "172.31.255.255", lan},
        {"172.15.0.1", "172.15.0.1", manual},
        {"172.32.0.1", "172.32.0.1", manual},
        {"192.168.0.1", "192.168.0.1", lan},
        {"192.169.0.1", "192.169.0.1", manual},
        {"100.64.0.1", "100.64.0.1", tailscale},
        {"100.100.1.1", "100.100.1.1", tailscale},
        {"100.127.255.255", "100.127.255.255", tailscale},
        {"100.63.0.1", "100.63.0.1", manual},
        {"100.128.0.1", "100.128.0.1", manual},
        {"8.8.8.8", "8.8.8.8", manual},
        // Text that is not four octets.
        {"10.0.0", "10.0.0", manual},
        {"10.0.0.300", "10.0.0.300", manual},
        {"10.0.0.-1", "10.0.0.-1", manual},
        {"10..0.1", "10..0.1", manual},
        {"10.0.0.1.", "10.0.0.1.", manual},
        {"10.0.0.x", "10.0.0.x", manual},
        {" 10.0.0.1", " 10.0.0.1", manual},
        {"mac-mini.local", "mac-mini.local", manual},
        {"", "", manual},
        // A sign in front of an octet still reads as a number.
        {"+10.0.0.1", "+10.0.0.1", lan},
        {"10.0.0.99999999999999999999", "10.0.0.99999999999999999999", manual},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyRemoteHost(c.given), (ClassifiedRemoteHost{std::string(c.ip), c.path})) << c.given;
    }
}

}  // namespace
}  // namespace orvane
