// The records around a client's punch dial and the dial's pure decisions.

#include "core/common/JsonCodingDetail.h"
#include "core/reachability/CachedPunchPeer.h"
#include "core/reachability/ClientPunchDialer.h"
#include "core/reachability/PunchDiagnosticsSnapshot.h"

#include <gtest/gtest.h>

namespace orvane {
namespace punch_dial_values_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const Clock::time_point now = json::dateFromSecondsSince1970(1'800'000'000.0);

TEST(CachedPunchPeerTest, IsFreshForSixHoursWithAnAddressAndAPort) {
    struct Case {
        const char* name;
        std::string ip;
        uint16_t port;
        Clock::duration age;
        bool fresh;
    };
    for (const auto& c : {
             Case{"a minute old", "198.51.100.7", 41000, 1min, true},
             Case{"a tenth of a second under six hours", "198.51.100.7", 41000, 21'600s - 100ms, true},
             Case{"exactly six hours", "198.51.100.7", 41000, 21'600s, false},
             Case{"seven hours", "198.51.100.7", 41000, 7h, false},
             Case{"an hour in the future", "198.51.100.7", 41000, -1h, true},
             Case{"port 0", "198.51.100.7", 0, 1min, false},
             Case{"no address", "", 41000, 1min, false},
         }) {
        SCOPED_TRACE(c.name);
        const CachedPunchPeer peer{.ip = c.ip, .port = c.port, .hostNatType = "cone", .updatedAt = now - c.age};
        EXPECT_EQ(peer.isFresh(now), c.fresh);
    }
}

TEST(CachedPunchPeerTest, JsonLeavesOutAnAbsentRelayAndNeedsTheNatType) {
    const CachedPunchPeer peer{.ip = "198.51.100.7", .port = 41000, .hostNatType = "symmetric", .updatedAt = now};
    const json::Json encoded = encodeCachedPunchPeer(peer, 0);
    EXPECT_FALSE(encoded.contains("relayEndpoint"));
    EXPECT_EQ(encoded["updatedAt"], 1'800'000'000.0) << "seconds since the epoch the caller chose";
    EXPECT_EQ(decodeCachedPunchPeer(encoded, 0), peer);

    CachedPunchPeer relayed = peer;
    relayed.relayEndpoint = "203.0.113.9:9478";
    EXPECT_EQ(decodeCachedPunchPeer(encodeCachedPunchPeer(relayed)), relayed);

    json::Json withNull = encoded;
    withNull["relayEndpoint"] = nullptr;
    EXPECT_EQ(decodeCachedPunchPeer(withNull, 0), peer);

    json::Json withoutNat = encoded;
    withoutNat.erase("hostNatType");
    EXPECT_FALSE(decodeCachedPunchPeer(withoutNat, 0));
}

TEST(PunchDiagnosticsSnapshotTest, EveryFieldCountsForEquality) {
    const NATMappingSnapshot nat{.natType = "cone", .publicIPv4 = "198.51.100.7", .publicPort = 9, .updatedAt = now};
    const PunchDiagnosticsSnapshot base{.stage = "x", .clientNAT = nat};
    PunchDiagnosticsSnapshot relayed = base;
    relayed.viaRelay = true;
    EXPECT_NE(base, relayed);
    PunchDiagnosticsSnapshot later = base;
    later.clientNAT->updatedAt += 1s;
    EXPECT_NE(base, later);
    EXPECT_EQ(base, PunchDiagnosticsSnapshot(base));
}

TEST(ClientPunchDialerDecisionsTest, WaitsFollowTheBudget) {
    EXPECT_EQ(ClientPunchDialer::offerWait(4s), 2200ms);
    EXPECT_EQ(ClientPunchDialer::offerWait(20s), 4800ms);
    EXPECT_EQ(ClientPunchDialer::punchWait(4s, 3s), 3500ms) << "never less than 3.5 s";
    EXPECT_EQ(ClientPunchDialer::punchWait(20s, 3s), 17s);
}

TEST(ClientPunchDialerDecisionsTest, TheRelayStartsLaterTheFewerEndsAreSymmetric) {
    EXPECT_EQ(ClientPunchDialer::relayStartRound("symmetric", "symmetric"), 0);
    EXPECT_EQ(ClientPunchDialer::relayStartRound("symmetric", "cone"), 30);
    EXPECT_EQ(ClientPunchDialer::relayStartRound("cone", "symmetric"), 30);
    EXPECT_EQ(ClientPunchDialer::relayStartRound("cone", "cone"), 12);
}

TEST(ClientPunchDialerDecisionsTest, TargetsPredictASymmetricHostsPortsWithinRange) {
    const NATMappingSnapshot client{.natType = "cone", .publicIPv4 = "198.51.100.1", .publicPort = 5000};
    struct Case {
        const char* name;
        SignalEnvelope offer;
        std::vector<uint16_t> firstPorts;
        size_t count;
    };
    const auto offer = [](std::string nat, uint16_t port, int64_t stride) {
        return SignalEnvelope{.type = "punchOffer",
                              .natType = std::move(nat),
                              .publicIPv4 = "203.0.113.5",
                              .publicPort = port,
                              .portStride = stride};
    };
    for (const auto& c : {
             Case{"cone: the public address alone", offer("cone", 41000, 20), {41000}, 1},
             Case{"stride 20 from 1030: upward only", offer("symmetric", 1030, 20), {1030, 1038, 1046, 1054}, 33},
             Case{"stride 0 counts as 1", offer("symmetric", 41000, 0), {41000, 41001, 40999, 41002}, 65},
             Case{"near the top", offer("symmetric", 65530, 2), {65530, 65532, 65528, 65534, 65526}, 35},
         }) {
        SCOPED_TRACE(c.name);
        const auto targets = ClientPunchDialer::targetsFromOffer(c.offer, client);
        ASSERT_EQ(targets.direct.size(), c.count);
        for (size_t i = 0; i < c.firstPorts.size(); ++i) EXPECT_EQ(targets.direct[i].port, c.firstPorts[i]);
        EXPECT_EQ(targets.usedPorts.size(), c.count);
        for (const auto& target : targets.direct) {
            EXPECT_EQ(target.ip, "203.0.113.5");
            if (target.port != c.offer.publicPort) {
                EXPECT_GE(target.port, 1025);
                EXPECT_LE(target.port, 65534);
            }
        }
        EXPECT_TRUE(targets.lan.empty());
    }
}

TEST(ClientPunchDialerDecisionsTest, LanTargetsOnlyBehindTheSamePublicAddress) {
    SignalEnvelope offer{.type = "punchOffer",
                         .natType = "cone",
                         .publicIPv4 = "203.0.113.5",
                         .publicPort = 41000,
                         .localIPv4s = std::vector<std::string>{"192.168.1.20", "10.0.0.4"},
                         .localPort = 9472};
    const NATMappingSnapshot elsewhere{.natType = "cone", .publicIPv4 = "198.51.100.1", .publicPort = 5000};
    EXPECT_TRUE(ClientPunchDialer::targetsFromOffer(offer, elsewhere).lan.empty());
    NATMappingSnapshot sameNAT = elsewhere;
    sameNAT.publicIPv4 = "203.0.113.5";
    EXPECT_EQ(ClientPunchDialer::targetsFromOffer(offer, sameNAT).lan,
              (std::vector<PunchTarget>{{"192.168.1.20", 9472}, {"10.0.0.4", 9472}}));
    offer.localPort = 0;
    EXPECT_TRUE(ClientPunchDialer::targetsFromOffer(offer, sameNAT).lan.empty());
}

TEST(ClientPunchDialerDecisionsTest, TheRelayIsTheFirstEndpointNamed) {
    const std::optional<std::string> none;
    EXPECT_EQ(ClientPunchDialer::relayEndpointText("a:1", "b:2", "c:3", "d:4"), "a:1");
    EXPECT_EQ(ClientPunchDialer::relayEndpointText(none, "not resolvable", "c:3", "d:4"), "not resolvable")
        << "an unusable offer relay is no reason to fall back";
    EXPECT_EQ(ClientPunchDialer::relayEndpointText(none, none, none, "d:4"), "d:4");
    EXPECT_EQ(ClientPunchDialer::relayEndpointText(none, none, none, none), none);
}

}  // namespace
}  // namespace punch_dial_values_test
}  // namespace orvane
