#include "host/server/EndpointRecordRefresh.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const EndpointRecordIdentity identity{
    .hostID = "HOST", .hostName = "Studio", .secretKeyBase64 = "S", .controlPort = 9470, .mediaPort = 9471};

HostEndpointRecord recordOf(const HostAddressesSnapshot& snapshot) {
    return EndpointRecordRefresh::buildRecord(snapshot, identity, std::chrono::system_clock::time_point{});
}

TEST(EndpointRecordRefreshTest, EachComparedFieldCountsAsAChangeAndNothingElseDoes) {
    const HostAddressesSnapshot base{.lanIPv4s = {"192.168.1.10", "10.0.0.2"},
                                     .publicIPv6s = {"2001:db8::1", "2001:db8::2", "2001:db8::3"},
                                     .tailscaleIPv4 = "100.64.0.1",
                                     .bonjourHostName = "studio.local"};
    const HostEndpointRecord record = recordOf(base);
    EXPECT_FALSE(EndpointRecordRefresh::recordChanged(record, base, "Studio"));
    EXPECT_TRUE(EndpointRecordRefresh::recordChanged(record, base, "Studio 2")) << "the host name";

    struct Case {
        const char* name;
        HostAddressesSnapshot snapshot;
    };
    std::vector<Case> cases;
    auto with = [&](const char* name, auto change) {
        HostAddressesSnapshot changed = base;
        change(changed);
        cases.push_back({name, changed});
    };
    with("LAN", [](auto& s) { s.lanIPv4s[0] = "192.168.1.20"; });
    with("additional LAN gone", [](auto& s) { s.lanIPv4s.pop_back(); });
    with("IPv6", [](auto& s) { s.publicIPv6s[0] = "2001:db8::9"; });
    with("additional IPv6 order", [](auto& s) { std::swap(s.publicIPv6s[1], s.publicIPv6s[2]); });
    with("overlay", [](auto& s) { s.tailscaleIPv4.reset(); });
    with("multicast-DNS name", [](auto& s) { s.bonjourHostName = "studio-2.local"; });
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_TRUE(EndpointRecordRefresh::recordChanged(record, test.snapshot, "Studio"));
    }
}

TEST(EndpointRecordRefreshTest, TheRecordCarriesTheAddressesAndIdentityButNoOperatingSystem) {
    const auto record = recordOf({.lanIPv4s = {"192.168.1.10", "10.0.0.2"}, .publicIPv6s = {"2001:db8::1"}});
    EXPECT_EQ(record.lanIPv4, "192.168.1.10");
    EXPECT_EQ(record.additionalLANIPv4s, std::vector<std::string>{"10.0.0.2"});
    EXPECT_EQ(record.publicIPv6, "2001:db8::1");
    EXPECT_FALSE(record.additionalIPv6s);
    EXPECT_FALSE(record.hostOS);
    EXPECT_EQ(record.punchPort, 9472);
    EXPECT_EQ(record.secretKeyBase64, "S");
    // A host moved to other ports (test hosts) names its own punch port.
    EndpointRecordIdentity moved = identity;
    moved.punchPort = 19472;
    EXPECT_EQ(EndpointRecordRefresh::buildRecord({}, moved, std::chrono::system_clock::time_point{}).punchPort, 19472);
}

TEST(EndpointRecordRefreshTest, TheSummaryWritesNoneForEveryMissingPart) {
    EXPECT_EQ(EndpointRecordRefresh::addressSummary({.lanIPv4s = {"192.168.1.20"}}),
              "网络地址更新 — LAN: 192.168.1.20 | mDNS: 无 | IPv6: 无 | Tailscale: 无");
    EXPECT_EQ(EndpointRecordRefresh::addressSummary({}),
              "网络地址更新 — LAN: 无 | mDNS: 无 | IPv6: 无 | Tailscale: 无");
    EXPECT_EQ(
        EndpointRecordRefresh::addressSummary({.lanIPv4s = {"192.168.1.20", "10.0.0.2"},
                                               .publicIPv6s = {"2001:db8::1"},
                                               .tailscaleIPv4 = "100.64.0.1",
                                               .bonjourHostName = "studio.local"}),
        "网络地址更新 — LAN: 192.168.1.20, 10.0.0.2 | mDNS: studio.local | IPv6: 2001:db8::1 | Tailscale: 100.64.0.1");
}

TEST(EndpointRecordRefreshTest, TheClientHearsThePrimaryAddressesOnly) {
    const auto update = EndpointRecordRefresh::endpointUpdate(
        {.lanIPv4s = {"192.168.1.20", "10.0.0.2"}, .bonjourHostName = "studio.local"});
    EXPECT_EQ(update, (ControlMessage::EndpointUpdate{.lanIPv4 = "192.168.1.20"}));
}

}  // namespace
}  // namespace orvane
