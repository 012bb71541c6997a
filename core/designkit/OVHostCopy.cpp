#include "core/designkit/OVHostCopy.h"

#include "core/common/TextUtilities.h"
#include "core/common/UnicodeText.h"

namespace orvane {

std::string_view ovShortTitle(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::virtualMirror: return "Retina 主屏";
        case CaptureMode::isolatedSeat: return "独立席位";
        case CaptureMode::virtualDisplay: return "扩展副屏";
        case CaptureMode::appStage: return "单应用";
        case CaptureMode::singleWindow: return "原位显示";
        case CaptureMode::physicalDisplay: return "复制主屏";
        case CaptureMode::trackpadOnly: return "触控板模式";
    }
    return "";
}

std::string_view ovShortTitle(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::ultraLowLatencyGame: return "低延迟游戏";
        case QualityPreset::productivitySharpText: return "办公与代码";
        case QualityPreset::cinemaHDR: return "影音 HDR";
        case QualityPreset::cellularDataSaver: return "蜂窝省流";
        case QualityPreset::custom: return "自定义";
    }
    return "";
}

std::string_view ovShortSubtitle(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::ultraLowLatencyGame: return "120 Hz 优先低延迟";
        case QualityPreset::productivitySharpText: return "文字锐利，静止自动降频省电";
        case QualityPreset::cinemaHDR: return "10-bit 色彩，高码率影音";
        case QualityPreset::cellularDataSaver: return "60 Hz 低码率，适合 5G 外出";
        case QualityPreset::custom: return "按当前手动参数运行";
    }
    return "";
}

std::string_view ovShortTitle(NetworkPathKind kind) {
    switch (kind) {
        case NetworkPathKind::usbDirect: return "USB 直连";
        case NetworkPathKind::lan: return "局域网";
        case NetworkPathKind::ipv6Direct: return "IPv6 直连";
        case NetworkPathKind::ipv4Punch: return "IPv4 打洞";
        case NetworkPathKind::tailscale: return "Tailscale";
        case NetworkPathKind::encryptedRelay: return "加密中继";
        case NetworkPathKind::manual: return "手动地址";
    }
    return "";
}

std::string_view ovShortTitle(VideoCodecType codec) {
    switch (codec) {
        case VideoCodecType::hevcMain42210: return "HEVC 4:2:2";
        case VideoCodecType::hevcMain10: return "HEVC 10-bit";
        case VideoCodecType::hevcMain: return "HEVC";
        case VideoCodecType::h264High: return "H.264";
    }
    return "";
}

std::string_view ovShortTitle(IsolatedSeatState state) {
    switch (state) {
        case IsolatedSeatState::unsupported: return "当前 Mac 不支持独立席位";
        case IsolatedSeatState::notInstalled: return "尚未安装独立席位";
        case IsolatedSeatState::downloadingIPSW: return "正在下载系统镜像…";
        case IsolatedSeatState::installing: return "正在安装独立席位…";
        case IsolatedSeatState::stopped: return "已关闭";
        case IsolatedSeatState::starting: return "正在唤醒…";
        case IsolatedSeatState::running: return "独立席位运行中";
        case IsolatedSeatState::suspending: return "正在休眠…";
        case IsolatedSeatState::suspended: return "已休眠，点按唤醒";
        case IsolatedSeatState::error: return "启动异常";
    }
    return "";
}

std::string_view toString(OVHostKind kind) {
    switch (kind) {
        case OVHostKind::mac: return "mac";
        case OVHostKind::windows: return "windows";
        case OVHostKind::unknown: return "unknown";
    }
    return "";
}

std::optional<OVHostKind> ovHostKindFromString(std::string_view raw) {
    for (const auto kind : allOVHostKinds) {
        if (toString(kind) == raw) return kind;
    }
    return std::nullopt;
}

const OVHostCopy OVHostCopy::neutral{OVHostKind::unknown};

namespace {

// One row per kind, in the order of OVHostKind.
struct KindWords {
    std::string_view noun, shortNoun, symbol, primaryDisplay;
    std::span<const std::string_view> modifiers;
};

constexpr std::array<std::string_view, 4> macModifiers{"⌘", "⌥", "⌃", "⇧"};
constexpr std::array<std::string_view, 4> windowsModifiers{"Win", "Alt", "Ctrl", "Shift"};

const KindWords& words(OVHostKind kind) {
    static const std::array<KindWords, 3> table{{
        {"Mac", "Mac", "desktopcomputer", "Retina 主屏", macModifiers},
        {"Windows 电脑", "PC", "pc", "主显示器", windowsModifiers},
        {"电脑", "电脑", "display", "主屏", {}},
    }};
    return table[static_cast<size_t>(kind)];
}

}  // namespace

std::string_view OVHostCopy::noun() const { return words(kind).noun; }
std::string_view OVHostCopy::shortNoun() const { return words(kind).shortNoun; }
std::string_view OVHostCopy::symbol() const { return words(kind).symbol; }
std::string_view OVHostCopy::primaryDisplay() const { return words(kind).primaryDisplay; }
std::span<const std::string_view> OVHostCopy::modifierKeycaps() const { return words(kind).modifiers; }

std::string OVHostCopy::phrase(std::string_view name, bool shortForm) const {
    const std::string_view word = shortForm ? shortNoun() : noun();
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(name);
    if (trimmed.empty()) return std::string(word);
    std::string text(trimmed);
    text += ' ';
    text += word;
    return text;
}

OVHostKind ovKind(const HostEndpointRecord& record) {
    if (!record.hostOS) return OVHostKind::mac;
    if (unicodeLowercased(*record.hostOS).starts_with("win")) return OVHostKind::windows;
    const std::string name = unicodeLowercased(trimmedWhitespaceAndNewlines(*record.hostOS));
    if (name.empty()) return OVHostKind::mac;
    if (name.find("mac") != std::string::npos || name.find("darwin") != std::string::npos) return OVHostKind::mac;
    return OVHostKind::unknown;
}

}  // namespace orvane
