#include "host/session/HelloNegotiation.h"

#include <algorithm>

#include <fmt/format.h>

namespace orvane {

std::string_view HelloRejectionText::clientReason(HelloRejection rejection) {
    switch (rejection) {
        case HelloRejection::nonceLength: return "握手随机值无效，请更新客户端或重新配对。";
        case HelloRejection::timestampSkew: return "握手时间戳已过期，请校准设备时间后重试。";
        case HelloRejection::authentication: return "配对密钥验证失败，请重新扫描 Mac 二维码。";
        case HelloRejection::replayedNonce: return "握手随机值已过期或重复，请重新连接。";
        case HelloRejection::keyDerivation: return "无法初始化会话加密密钥。";
    }
    return "无法初始化会话加密密钥。";
}

std::string HelloRejectionText::closeReason(HelloRejection rejection, std::string_view deviceName, size_t nonceBytes) {
    switch (rejection) {
        case HelloRejection::nonceLength:
            return fmt::format("Invalid handshake nonce length ({}) for {}", nonceBytes, deviceName);
        case HelloRejection::timestampSkew:
            return fmt::format("Handshake timestamp outside ±30s rejected for {}", deviceName);
        case HelloRejection::authentication: return fmt::format("Authentication failed for {}", deviceName);
        case HelloRejection::replayedNonce: return fmt::format("Replayed handshake nonce rejected for {}", deviceName);
        case HelloRejection::keyDerivation: return "PairingCrypto init failed";
    }
    return "PairingCrypto init failed";
}

VideoCodecType HelloNegotiation::chooseCodec(std::span<const VideoCodecType> hostCodecs,
                                             std::span<const VideoCodecType> clientCodecs) {
    for (const auto codec : hostCodecs) {
        if (std::ranges::find(clientCodecs, codec) != clientCodecs.end()) return codec;
    }
    return clientCodecs.empty() ? VideoCodecType::hevcMain10 : clientCodecs.front();
}

StreamConfig HelloNegotiation::negotiate(const ClientCapabilities& capabilities, NetworkPathKind path,
                                         std::span<const VideoCodecType> hostCodecs, bool sealedControl) {
    const auto side = [](int64_t pixels) { return std::max(minimumSidePx, pixels - (pixels & 1)); };
    const bool local = isLocalHighBandwidth(path);
    const bool iPad = capabilities.deviceClass == ClientDeviceClass::iPad;
    const int64_t targetKbps = local ? (iPad ? 150000 : 40000) : 8000;
    const int64_t maxKbps = local ? (iPad ? 150000 : 80000) : 32000;
    return StreamConfig{
        .mode = CaptureMode::virtualMirror,
        .width = side(capabilities.screenWidthPx),
        .height = side(capabilities.screenHeightPx),
        .scaleFactor = capabilities.scaleFactor >= retinaScaleThreshold ? 2.0 : 1.0,
        .fps = capabilities.maxRefreshRate >= highRefreshThresholdHz ? 120 : 60,
        .codec = chooseCodec(hostCodecs, capabilities.supportedCodecs),
        .audioCodec = path == NetworkPathKind::usbDirect ? AudioCodecType::lpcm16 : AudioCodecType::aacELD,
        .targetBitrateKbps = targetKbps,
        .maxBitrateKbps = maxKbps,
        .enableCAS = true,
        .enableAdaptiveFPS = true,
        .displayID = std::nullopt,
        .windowID = std::nullopt,
        .appBundleID = std::nullopt,
        .preset = QualityPreset::productivitySharpText,
        .resolutionScale = 1.0,
        .controlAEADEnabled = sealedControl ? std::optional<bool>(true) : std::nullopt,
    };
}

}  // namespace orvane
