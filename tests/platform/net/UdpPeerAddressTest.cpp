#include "platform/net/UdpPeerAddress.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(UdpPeerAddressTest, ParsesIPv4AsMappedAndRoundTripsThroughItsText) {
    struct Case {
        NetEndpoint given;
        std::optional<NetEndpoint> text;  // nothing: refused
    };
    const Case cases[] = {
        {{"192.168.1.20", 9471}, NetEndpoint{"::ffff:192.168.1.20", 9471}},
        {{"::ffff:10.0.0.2", 1}, NetEndpoint{"::ffff:10.0.0.2", 1}},
        {{"2001:db8::1", 65535}, NetEndpoint{"2001:db8::1", 65535}},
        {{"fe80::1%1", 5}, NetEndpoint{"fe80::1%lo", 5}},
        {{"fe80::1%lo", 5}, NetEndpoint{"fe80::1%lo", 5}},
        {{"127.0.0.300", 1}, std::nullopt},
        {{"example.com", 1}, std::nullopt},
        {{"192.168.1.2%lo", 1}, std::nullopt},
        {{"fe80::1%no-such-interface", 1}, std::nullopt},
        {{"", 1}, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.given.address);
        const auto parsed = UdpPeerAddress::parse(test.given);
        ASSERT_EQ(parsed.has_value(), test.text.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->toEndpoint(), *test.text);
        EXPECT_EQ(UdpPeerAddress::fromSockaddr(parsed->toSockaddr()), *parsed);
    }
}

TEST(UdpPeerAddressTest, PeersDifferingOnlyInPortHashAndCompareApart) {
    const auto a = *UdpPeerAddress::parse({"10.0.0.1", 1000});
    const auto b = *UdpPeerAddress::parse({"10.0.0.1", 1001});
    EXPECT_NE(a, b);
    EXPECT_NE(UdpPeerAddressHash{}(a), UdpPeerAddressHash{}(b));
    EXPECT_EQ(UdpPeerAddressHash{}(a), UdpPeerAddressHash{}(*UdpPeerAddress::parse({"::ffff:10.0.0.1", 1000})));
}

}  // namespace
}  // namespace orvane
