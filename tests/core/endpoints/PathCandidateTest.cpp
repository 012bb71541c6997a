#include <gtest/gtest.h>

#include "core/endpoints/NetworkInterfaceInspector.h"

namespace orvane {
namespace {

TEST(PathCandidateTest, BuildsLanNameIPv6AndOverlayCandidatesWithoutRepeats) {
    const HostEndpointRecord record{.hostID = "H",
                                    .lanIPv4 = "10.0.0.2",
                                    .additionalLANIPv4s = std::vector<std::string>{"10.0.0.2", " "},
                                    .publicIPv6 = "[2001:db8::1]",
                                    .additionalIPv6s = std::vector<std::string>{"2001:DB8::1", "2001:db8::2"},
                                    .tailscaleIPv4 = "100.101.1.1",
                                    .bonjourHostName = "Studio.local",
                                    .controlPort = 9470,
                                    .mediaPort = 9471};
    const auto candidates = NetworkInterfaceInspector::candidates(record);
    std::vector<std::string> ids;
    for (const auto& candidate : candidates) ids.push_back(candidate.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"LAN 局域网-10.0.0.2:9470", "LAN 局域网-Studio.local:9470",
                                             "IPv6 直连-2001:db8::1:9470", "IPv6 直连-2001:db8::2:9470",
                                             "Tailscale-100.101.1.1:9470"}));
    EXPECT_EQ(candidates[2].host, "2001:db8::1");
    EXPECT_EQ(candidates[4].mediaPort, 9471);

    auto sameName = record;
    sameName.bonjourHostName = "STUDIO.local";
    sameName.lanIPv4 = "studio.LOCAL";
    EXPECT_EQ(NetworkInterfaceInspector::candidates(sameName).size(), 5u);  // 10.0.0.2 is still there
}

TEST(PathCandidateTest, StopsAtSixteen) {
    HostEndpointRecord record{.lanIPv4 = "10.0.1.0", .publicIPv6 = "2001:db8::1", .controlPort = 9470};
    record.additionalLANIPv4s.emplace();
    for (int i = 1; i < 20; ++i) record.additionalLANIPv4s->push_back("10.0.1." + std::to_string(i));
    const auto candidates = NetworkInterfaceInspector::candidates(record);
    ASSERT_EQ(candidates.size(), 16u);
    for (const auto& candidate : candidates) EXPECT_EQ(candidate.kind, NetworkPathKind::lan);
}

TEST(PathCandidateTest, NamesTheHostsPlatform) {
    EXPECT_EQ(HostEndpointRecord{}.platformDisplayName(), "Mac");
    EXPECT_EQ(HostEndpointRecord{.hostOS = "Windows 11"}.platformDisplayName(), "Windows");
    EXPECT_EQ(HostEndpointRecord{.hostOS = "macOS 15"}.platformDisplayName(), "Mac");
}

}  // namespace
}  // namespace orvane
