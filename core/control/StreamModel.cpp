#include "core/control/StreamModel.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

namespace {

constexpr std::array<ClientDeviceClass, 3> allClientDeviceClasses = {ClientDeviceClass::iPad, ClientDeviceClass::iPhone,
                                                                     ClientDeviceClass::mac};

}  // namespace

std::optional<VideoCodecType> videoCodecTypeFromRaw(uint8_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<VideoCodecType>(raw);
}

std::string_view displayName(VideoCodecType codec) {
    switch (codec) {
        case VideoCodecType::hevcMain42210: return "HEVC 10-bit 4:2:2 (文字极致锐利)";
        case VideoCodecType::hevcMain10: return "HEVC 10-bit (HDR 影音)";
        case VideoCodecType::hevcMain: return "HEVC 8-bit (省流均衡)";
        case VideoCodecType::h264High: return "H.264 (极速兼容)";
    }
    return "";
}

std::optional<AudioCodecType> audioCodecTypeFromRaw(uint8_t raw) {
    if (raw > 3) return std::nullopt;
    return static_cast<AudioCodecType>(raw);
}

std::string_view displayName(AudioCodecType codec) {
    switch (codec) {
        case AudioCodecType::none: return "关闭音频";
        case AudioCodecType::aacELD: return "AAC-ELD (外网低延迟影音)";
        case AudioCodecType::lpcm16: return "LPCM 16-bit 无损 (局域网)";
        case AudioCodecType::lpcm24: return "LPCM 24-bit 原生母带 (电视/Hi-Fi)";
    }
    return "";
}

std::string_view toString(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::virtualMirror: return "virtualMirror";
        case CaptureMode::isolatedSeat: return "isolatedSeat";
        case CaptureMode::virtualDisplay: return "virtualDisplay";
        case CaptureMode::appStage: return "appStage";
        case CaptureMode::singleWindow: return "singleWindow";
        case CaptureMode::physicalDisplay: return "physicalDisplay";
        case CaptureMode::trackpadOnly: return "trackpadOnly";
    }
    return "";
}

std::optional<CaptureMode> captureModeFromString(std::string_view raw) { return json::caseNamed(raw, allCaptureModes); }

std::string_view displayName(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::virtualMirror: return "Retina 主屏 (满屏接管)";
        case CaptureMode::isolatedSeat: return "独立席位 Mac (零干扰)";
        case CaptureMode::virtualDisplay: return "Retina 拓展 (纯副屏)";
        case CaptureMode::appStage: return "单应用手机适配";
        case CaptureMode::singleWindow: return "原位单窗口";
        case CaptureMode::physicalDisplay: return "物理屏幕 (纯复制)";
        case CaptureMode::trackpadOnly: return "Tavrolink 触控板";
    }
    return "";
}

std::string_view toString(ClientDeviceClass deviceClass) {
    switch (deviceClass) {
        case ClientDeviceClass::iPad: return "iPad";
        case ClientDeviceClass::iPhone: return "iPhone";
        case ClientDeviceClass::mac: return "mac";
    }
    return "";
}

std::optional<ClientDeviceClass> clientDeviceClassFromString(std::string_view raw) {
    return json::caseNamed(raw, allClientDeviceClasses);
}

std::string_view toString(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::ultraLowLatencyGame: return "ultraLowLatencyGame";
        case QualityPreset::productivitySharpText: return "productivitySharpText";
        case QualityPreset::cinemaHDR: return "cinemaHDR";
        case QualityPreset::cellularDataSaver: return "cellularDataSaver";
        case QualityPreset::custom: return "custom";
    }
    return "";
}

std::optional<QualityPreset> qualityPresetFromString(std::string_view raw) {
    return json::caseNamed(raw, allQualityPresets);
}

std::string_view displayName(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::ultraLowLatencyGame: return "游戏零延迟 (120Hz)";
        case QualityPreset::productivitySharpText: return "办公代码锐利 (4:2:2)";
        case QualityPreset::cinemaHDR: return "影音高帧 HDR";
        case QualityPreset::cellularDataSaver: return "5G 省流稳连";
        case QualityPreset::custom: return "自定义";
    }
    return "";
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(VideoCodecType, RawEnumCoder<VideoCodecType, uint8_t, rawValue, videoCodecTypeFromRaw>)
ORVANE_DEFINE_JSON_CODER(AudioCodecType, RawEnumCoder<AudioCodecType, uint8_t, rawValue, audioCodecTypeFromRaw>)
ORVANE_DEFINE_JSON_CODER(CaptureMode, StringEnumCoder<CaptureMode, orvane::toString, captureModeFromString>)
ORVANE_DEFINE_JSON_CODER(ClientDeviceClass,
                         StringEnumCoder<ClientDeviceClass, orvane::toString, clientDeviceClassFromString>)
ORVANE_DEFINE_JSON_CODER(QualityPreset, StringEnumCoder<QualityPreset, orvane::toString, qualityPresetFromString>)

}  // namespace orvane::json
