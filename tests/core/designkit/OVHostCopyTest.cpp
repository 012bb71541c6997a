#include <gtest/gtest.h>

#include "core/designkit/OVConnectPhase.h"
#include "core/designkit/OVHostCopy.h"
#include "core/designkit/OVIdentity.h"

namespace orvane {
namespace {

TEST(OVHostCopyTest, ShortCaptions) {
    EXPECT_EQ(ovShortTitle(CaptureMode::virtualMirror), "Retina 主屏");
    EXPECT_EQ(ovShortTitle(CaptureMode::trackpadOnly), "触控板模式");
    EXPECT_EQ(ovShortTitle(QualityPreset::cellularDataSaver), "蜂窝省流");
    EXPECT_EQ(ovShortSubtitle(QualityPreset::productivitySharpText), "文字锐利，静止自动降频省电");
    EXPECT_EQ(ovShortTitle(NetworkPathKind::ipv4Punch), "IPv4 打洞");
    EXPECT_EQ(ovShortTitle(NetworkPathKind::lan), "局域网");
    EXPECT_EQ(ovShortTitle(VideoCodecType::hevcMain42210), "HEVC 4:2:2");
    EXPECT_EQ(ovShortTitle(IsolatedSeatState::downloadingIPSW), "正在下载系统镜像\u2026");  // one ellipsis character
    for (const auto mode : allCaptureModes) EXPECT_FALSE(ovShortTitle(mode).empty());
    for (const auto preset : allQualityPresets) EXPECT_FALSE(ovShortSubtitle(preset).empty());
    for (const auto kind : allNetworkPathKinds) EXPECT_FALSE(ovShortTitle(kind).empty());
    for (const auto codec : allVideoCodecTypes) EXPECT_FALSE(ovShortTitle(codec).empty());
    // The longer captions of the shared vocabulary stay as they are.
    EXPECT_NE(displayName(CaptureMode::virtualMirror), "");
}

TEST(OVHostCopyTest, KindFromTheHostsOperatingSystemName) {
    struct Row {
        std::optional<std::string> hostOS;
        OVHostKind kind;
    };
    const Row table[] = {
        {std::nullopt, OVHostKind::mac},    {"", OVHostKind::mac},
        {" \t\n", OVHostKind::mac},         {"Windows 11", OVHostKind::windows},
        {"WINDOWS", OVHostKind::windows},   {"win", OVHostKind::windows},
        {"  win…", OVHostKind::unknown},  // the prefix test runs before trimming
        {"  Windows", OVHostKind::unknown}, {"macOS 15.2", OVHostKind::mac},
        {"Darwin", OVHostKind::mac},        {" Darwin 24.1 ", OVHostKind::mac},
        {"MAC", OVHostKind::mac},           {"Debian", OVHostKind::unknown},
        {"Linux", OVHostKind::unknown},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.hostOS.value_or("(absent)"));
        HostEndpointRecord record;
        record.hostOS = row.hostOS;
        EXPECT_EQ(ovKind(record), row.kind);
        EXPECT_EQ(ovCopy(record), OVHostCopy{row.kind});
    }
}

TEST(OVHostCopyTest, RawValuesAreExact) {
    for (const auto kind : allOVHostKinds) EXPECT_EQ(ovHostKindFromString(toString(kind)), kind);
    EXPECT_EQ(ovHostKindFromString("Mac"), std::nullopt);
    EXPECT_EQ(ovHostKindFromString(" mac"), std::nullopt);
}

TEST(OVHostCopyTest, WordsByKindAndPhrase) {
    const OVHostCopy mac{OVHostKind::mac}, windows{OVHostKind::windows};
    EXPECT_EQ(mac.noun(), "Mac");
    EXPECT_EQ(windows.noun(), "Windows 电脑");
    EXPECT_EQ(windows.primaryDisplay(), "主显示器");
    EXPECT_EQ(ovSymbol(OVHostKind::unknown), "display");
    ASSERT_EQ(mac.modifierKeycaps().size(), 4u);
    EXPECT_EQ(mac.modifierKeycaps()[0], "⌘");
    EXPECT_EQ(windows.modifierKeycaps()[3], "Shift");
    EXPECT_TRUE(OVHostCopy::neutral.modifierKeycaps().empty());
    EXPECT_EQ(OVHostCopy::neutral.kind, OVHostKind::unknown);

    struct Row {
        OVHostKind kind;
        const char* name;
        bool shortForm;
        const char* phrase;
    };
    const Row table[] = {
        {OVHostKind::mac, "Studio", false, "Studio Mac"},
        {OVHostKind::mac, "  Studio \n", true, "Studio Mac"},
        {OVHostKind::windows, "Gaming", true, "Gaming PC"},
        {OVHostKind::windows, "Gaming", false, "Gaming Windows 电脑"},
        {OVHostKind::windows, " \t", true, "PC"},
        {OVHostKind::windows, "", false, "Windows 电脑"},
        {OVHostKind::unknown, "box", true, "box 电脑"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.phrase);
        EXPECT_EQ(OVHostCopy{row.kind}.phrase(row.name, row.shortForm), row.phrase);
    }
}

TEST(OVConnectPhaseTest, TableAndInference) {
    EXPECT_EQ(capsuleTitle(OVConnectPhase::handshake), "建立加密通道");
    for (const auto phase : allOVConnectPhases) {
        SCOPED_TRACE(toString(phase));
        EXPECT_EQ(ovConnectPhaseFromString(toString(phase)), phase);
        const bool racing = phase != OVConnectPhase::usb && phase != OVConnectPhase::handshake;
        EXPECT_EQ(raceIndex(phase).has_value(), racing);
    }
    EXPECT_EQ(raceIndex(OVConnectPhase::lan), 0);
    EXPECT_EQ(raceIndex(OVConnectPhase::relay), 4);
    EXPECT_EQ(ovConnectPhaseFromString("USB"), std::nullopt);
    EXPECT_EQ(explanation(OVConnectPhase::usb, "Mac"), "正在通过 USB 数据线直连 Mac");
    EXPECT_EQ(explanation(OVConnectPhase::lan, " PC"), "正在同一网络内寻找  PC");  // noun not trimmed
    EXPECT_EQ(explanation(OVConnectPhase::ipv6, "Mac"), "正在尝试 IPv6 公网直连");
    EXPECT_EQ(explanation(OVConnectPhase::handshake, "Mac"), std::nullopt);

    struct Row {
        std::optional<std::string_view> stage;
        std::optional<OVConnectPhase> phase;
    };
    const Row table[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"STUN 探测中", OVConnectPhase::stun},
        {"stun probing", std::nullopt},
        {"信令交换", OVConnectPhase::stun},
        {"打洞失败，改用中继", OVConnectPhase::punch},
        {"STUN 完成，中继待命", OVConnectPhase::stun},
        {"加密中继", OVConnectPhase::relay},
        {"局域网", std::nullopt},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.stage.value_or("(absent)"));
        EXPECT_EQ(inferConnectPhase(row.stage), row.phase);
    }
}

TEST(OVIdentityTest, GlyphAndBadge) {
    const auto small = platformGlyphLook(OVHostKind::mac, 20, false);
    EXPECT_EQ(small.cornerRadius, 6);
    EXPECT_EQ(small.symbolPointSize, 11);
    EXPECT_EQ(small.symbol, "desktopcomputer");
    const auto large = platformGlyphLook(OVHostKind::windows, 64, false);
    EXPECT_NEAR(large.cornerRadius, 17.92, 1e-12);
    EXPECT_NEAR(large.symbolPointSize, 28.8, 1e-12);
    for (const bool circular : {false, true}) {
        EXPECT_EQ(platformGlyphLook(OVHostKind::unknown, 40, circular).symbol, "display");
    }

    struct Row {
        std::optional<int> rtt;
        const char* text;
    };
    const Row table[] = {{std::nullopt, "局域网"},
                         {0, "局域网 · 0 ms"},
                         {999, "局域网 · 999 ms"},
                         {1000, "局域网 · —"},
                         {25000, "局域网 · —"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(pathBadgeText("局域网", row.rtt), row.text);
    }
}

}  // namespace
}  // namespace orvane
