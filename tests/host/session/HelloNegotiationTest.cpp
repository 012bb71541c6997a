#include "host/session/HelloNegotiation.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

using enum VideoCodecType;

const std::vector<VideoCodecType> allHostCodecs = {hevcMain42210, hevcMain10, hevcMain, h264High};

TEST(HelloNegotiationTest, TheCodecIsTheHostsFirstThatTheClientLists) {
    struct Case {
        const char* name;
        std::vector<VideoCodecType> host;
        std::vector<VideoCodecType> client;
        VideoCodecType expected;
    };
    const std::vector<Case> cases = {
        {"host order wins", allHostCodecs, {h264High, hevcMain10}, hevcMain10},
        {"only h264", allHostCodecs, {h264High}, h264High},
        {"nothing shared: client's first", {h264High}, {hevcMain, hevcMain10}, hevcMain},
        {"client lists none", allHostCodecs, {}, hevcMain10},
        {"host has none", {}, {h264High}, h264High},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(HelloNegotiation::chooseCodec(test.host, test.client), test.expected);
    }
}

TEST(HelloNegotiationTest, SizesRatesAndBitratesFollowTheDeviceAndThePath) {
    struct Case {
        const char* name;
        ClientCapabilities capabilities;
        NetworkPathKind path;
        StreamConfig expected;
    };
    const ClientCapabilities iPhone{.deviceClass = ClientDeviceClass::iPhone,
                                    .screenWidthPx = 1179,
                                    .screenHeightPx = 2556,
                                    .scaleFactor = 3,
                                    .maxRefreshRate = 120,
                                    .supportedCodecs = {h264High}};
    auto iPad = iPhone;
    iPad.deviceClass = ClientDeviceClass::iPad;
    const ClientCapabilities small{.deviceClass = ClientDeviceClass::mac,
                                   .screenWidthPx = 300,
                                   .screenHeightPx = -5,
                                   .scaleFactor = 1.49,
                                   .maxRefreshRate = 89};
    const StreamConfig base{.mode = CaptureMode::virtualMirror,
                            .width = 1178,
                            .height = 2556,
                            .scaleFactor = 2.0,
                            .fps = 120,
                            .codec = h264High,
                            .audioCodec = AudioCodecType::aacELD,
                            .targetBitrateKbps = 40000,
                            .maxBitrateKbps = 80000,
                            .preset = QualityPreset::productivitySharpText};
    auto usbIPad = base;
    usbIPad.audioCodec = AudioCodecType::lpcm16;
    usbIPad.targetBitrateKbps = usbIPad.maxBitrateKbps = 150000;
    auto wan = base;
    wan.targetBitrateKbps = 8000;
    wan.maxBitrateKbps = 32000;
    auto tiny = base;
    tiny.width = tiny.height = 360;
    tiny.scaleFactor = 1.0;
    tiny.fps = 60;
    tiny.codec = hevcMain10;
    tiny.targetBitrateKbps = 8000;
    tiny.maxBitrateKbps = 32000;
    const std::vector<Case> cases = {
        {"iPhone on the LAN", iPhone, NetworkPathKind::lan, base},
        {"iPad over USB", iPad, NetworkPathKind::usbDirect, usbIPad},
        {"iPhone punched", iPhone, NetworkPathKind::ipv4Punch, wan},
        {"iPad on tailscale", iPad, NetworkPathKind::tailscale, wan},
        {"small odd screen", small, NetworkPathKind::manual, tiny},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(HelloNegotiation::negotiate(test.capabilities, test.path, allHostCodecs, false), test.expected);
    }
    EXPECT_EQ(HelloNegotiation::negotiate(iPhone, NetworkPathKind::lan, allHostCodecs, true).controlAEADEnabled,
              std::optional<bool>(true));
}

}  // namespace
}  // namespace orvane
