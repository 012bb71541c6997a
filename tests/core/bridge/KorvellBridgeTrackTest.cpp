#include "core/bridge/KorvellBridgeTrack.h"
#include "core/common/JsonCodingDetail.h"

#include <gtest/gtest.h>

#include "core/bridge/KorvellBridgeConstants.h"

namespace orvane {
namespace {

namespace k = KorvellBridgeConstants;

TEST(KorvellBridgeTrackTest, EachTrackNamesItsPortsServicesAndScheme) {
    struct Row {
        KorvellBridgeTrack track;
        std::string_view raw;
        uint16_t tcp, udp;
        std::string_view bonjourTCP, bonjourUDP, scheme;
    };
    const Row rows[] = {
        {KorvellBridgeTrack::release, "release", 19801, 19802, "_korvell._tcp", "_korvell-udp._udp", "korvell"},
        {KorvellBridgeTrack::dev, "dev", 19811, 19812, "_korvell-dev._tcp", "_korvell-dev-udp._udp", "korvell-dev"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(rawValue(row.track), row.raw);
        EXPECT_EQ(korvellBridgeTrackFromRawValue(row.raw), row.track);
        EXPECT_EQ(tcpPort(row.track), row.tcp);
        EXPECT_EQ(udpPort(row.track), row.udp);
        EXPECT_EQ(bonjourTCPService(row.track), row.bonjourTCP);
        EXPECT_EQ(bonjourUDPService(row.track), row.bonjourUDP);
        EXPECT_EQ(pairingScheme(row.track), row.scheme);
    }
    EXPECT_EQ(allKorvellBridgeTracks[0], KorvellBridgeTrack::release);
    EXPECT_EQ(allKorvellBridgeTracks[1], KorvellBridgeTrack::dev);
}

TEST(KorvellBridgeTrackTest, OnlyTheExactRawTextNamesATrack) {
    for (std::string_view text : {"Release", "DEV", " dev", "dev ", "", "release\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(korvellBridgeTrackFromRawValue(text), std::nullopt);
    }
}

TEST(KorvellBridgeTrackTest, CodesAsItsBareRawText) {
    EXPECT_EQ(json::JsonCoder<KorvellBridgeTrack>::encode(KorvellBridgeTrack::dev), json::Json("dev"));
    for (KorvellBridgeTrack track : allKorvellBridgeTracks) {
        EXPECT_EQ(json::JsonCoder<KorvellBridgeTrack>::decode(json::JsonCoder<KorvellBridgeTrack>::encode(track)),
                  track);
    }
    const auto refused = json::JsonCoder<KorvellBridgeTrack>::decode(json::Json("Dev"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, json::DecodingErrorKind::dataCorrupted);
}

TEST(KorvellBridgeConstantsTest, FrameSizesAndDirectionPrefixesAgree) {
    EXPECT_EQ(k::minimumFrameBytes, k::frameHeaderBytes + k::poly1305TagBytes);
    EXPECT_EQ(k::devTCPPort, k::releaseTCPPort + 10);
    EXPECT_EQ(k::devUDPPort, k::releaseUDPPort + 10);
    auto spelled = [](uint32_t salt) {
        return std::string{static_cast<char>(salt >> 24), static_cast<char>(salt >> 16), static_cast<char>(salt >> 8),
                           static_cast<char>(salt)};
    };
    EXPECT_EQ(spelled(k::clientToServerSalt), "QXC2");
    EXPECT_EQ(spelled(k::serverToClientSalt), "QXS2");
}

}  // namespace
}  // namespace orvane
