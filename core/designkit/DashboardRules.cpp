#include "core/designkit/DashboardRules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/common/TextUtilities.h"
#include "core/designkit/OVHostCopy.h"

namespace orvane {

std::string endpointLine(const HostEndpointRecord& record) {
    return fmt::format("{} · TCP {} · UDP {}", record.hostName, record.controlPort, record.mediaPort);
}

// ---- Addresses.

std::optional<std::string> ipv4PunchAddress(const std::optional<std::string>& publicIPv4, uint16_t publicPort) {
    if (!publicIPv4 || publicPort == 0) return std::nullopt;
    return fmt::format("{}:{}", *publicIPv4, publicPort);
}

OVStatus ipv4PunchStatus(std::string_view natType, bool hasAddress) {
    const std::string type = asciiLowercased(natType);
    if (type == "cone") return hasAddress ? OVStatus::ok : OVStatus::probing;
    if (type == "symmetric") return OVStatus::warn;
    if (type == "probing" || type.empty()) return OVStatus::probing;
    if (type == "stopped") return OVStatus::idle;
    return OVStatus::danger;
}

std::string_view ipv4PunchHelp(OVStatus status) {
    switch (status) {
        case OVStatus::ok: return "公网映射就绪，外网设备可通过 IPv4 打洞直连";
        case OVStatus::warn: return "对称型 NAT：外网直连较难，可能需要加密中继";
        case OVStatus::idle: return "串流服务未运行，公网映射探测已停止";
        case OVStatus::probing: return "正在探测公网映射与 NAT 类型";
        default: return "公网映射不可用，外网设备暂时无法直连";
    }
}

std::vector<EndpointRowRule> addressRows(const HostEndpointRecord& record, const NatFigures& nat) {
    std::vector<EndpointRowRule> rows;
    const auto lan = record.allLANIPv4s();
    std::optional<std::string> lanText;
    if (!lan.empty()) {
        lanText = lan.front();
        for (size_t i = 1; i < lan.size(); ++i) *lanText += " · " + lan[i];
    }
    rows.push_back({"lan", "局域网", lanText, lan.empty() ? OVStatus::idle : OVStatus::ok,
                    "同一 Wi-Fi 或网线下的设备可直接通过这个地址连接", "已复制局域网地址"});
    rows.push_back({"ipv6", "IPv6", record.publicIPv6, record.publicIPv6 ? OVStatus::ok : OVStatus::idle,
                    "公网 IPv6 直连地址，外网设备可优先尝试", "已复制IPv6 地址"});
    const auto punch = ipv4PunchAddress(nat.publicIPv4, nat.publicPort);
    const auto punchStatus = ipv4PunchStatus(nat.natType, punch.has_value());
    rows.push_back(
        {"punch", "IPv4 打洞", punch, punchStatus, std::string(ipv4PunchHelp(punchStatus)), "已复制IPv4 打洞地址"});
    rows.push_back({"tailscale", "Tailscale", record.tailscaleIPv4,
                    record.tailscaleIPv4 ? OVStatus::ok : OVStatus::idle, "通过 Tailscale 虚拟局域网连接，适合跨网络",
                    "已复制Tailscale 地址"});
    return rows;
}

// ---- Isolated seat panel.

bool seatIsBusy(IsolatedSeatState state) {
    return state == IsolatedSeatState::downloadingIPSW || state == IsolatedSeatState::installing;
}

OVStatus seatDot(IsolatedSeatState state) {
    using S = IsolatedSeatState;
    switch (state) {
        case S::unsupported:
        case S::error: return OVStatus::danger;
        case S::notInstalled:
        case S::stopped: return OVStatus::idle;
        case S::running: return OVStatus::ok;
        case S::downloadingIPSW:
        case S::installing:
        case S::starting:
        case S::suspending:
        case S::suspended: return OVStatus::warn;
    }
    return OVStatus::idle;
}

std::string_view seatLabel(IsolatedSeatState state) {
    using S = IsolatedSeatState;
    switch (state) {
        case S::unsupported: return "不支持";
        case S::notInstalled: return "尚未安装";
        case S::downloadingIPSW: return "正在下载 macOS";
        case S::installing: return "正在安装";
        case S::stopped: return "已关机";
        case S::starting: return "正在启动";
        case S::running: return "运行中";
        case S::suspending: return "正在休眠";
        case S::suspended: return "已休眠";
        case S::error: return "出错了";
    }
    return "";
}

namespace {

std::vector<SeatPanelButton> seatButtons(const IsolatedSeatStatus& status, bool busy) {
    using S = IsolatedSeatState;
    using A = SeatPanelAction;
    switch (status.state) {
        case S::unsupported:
        case S::notInstalled:
        case S::downloadingIPSW:
        case S::installing:
        case S::error: {
            const char* title = busy ? "正在安装…" : (status.ipswCached ? "安装" : "下载并安装");
            return {{title, A::setupOrStart, true, status.state == S::unsupported || busy}};
        }
        case S::stopped:
        case S::starting:
        case S::suspending: return {{"启动", A::setupOrStart, true, status.state != S::stopped}};
        case S::suspended: return {{"唤醒", A::setupOrStart, true, false}};
        case S::running:
            return {{"休眠", A::suspend, false, false},
                    {"关机", A::stop, false, false},
                    {status.isPreviewWindowVisible ? "隐藏窗口" : "显示窗口", A::togglePreview, false, false}};
    }
    return {};
}

}  // namespace

SeatPanelRule seatPanel(const IsolatedSeatStatus& status) {
    using S = IsolatedSeatState;
    SeatPanelRule panel;
    panel.dot = seatDot(status.state);
    panel.label = std::string(seatLabel(status.state));
    panel.busy = seatIsBusy(status.state);
    // NaN shows as an empty bar; the model's value is left alone.
    panel.progress = std::isnan(status.progress) ? 0 : std::clamp(status.progress, 0.0, 1.0);
    if (panel.busy && !status.statusMessage.empty()) panel.statusMessage = status.statusMessage;
    panel.configuration = fmt::format("{} 核 · {} GB · {} GB 磁盘", status.cpuCount, status.memoryGB, status.diskGB);
    panel.showAgentRow = status.guestAgentConnected;
    panel.buttons = seatButtons(status, panel.busy);
    const bool installed = status.state == S::stopped || status.state == S::starting || status.state == S::running ||
                           status.state == S::suspending || status.state == S::suspended;
    panel.hasMoreMenu = installed && status.ipswCached;
    return panel;
}

// ---- Permissions and service.

OVStatus virtualDisplayDot(bool available) { return available ? OVStatus::ok : OVStatus::warn; }
std::string_view virtualDisplayText(bool available) { return available ? "可用" : "不可用"; }

ServiceRowsRule serviceRows(bool running, bool testDisplayActive) {
    return {.serviceDot = running ? OVStatus::ok : OVStatus::idle,
            .serviceText = running ? "运行中" : "已停止",
            .serviceButton = running ? "停止" : "启动",
            .testDisplayButton = testDisplayActive ? "关闭" : "创建"};
}

// ---- Telemetry.

std::string_view telemetryCodecLabel(VideoCodecType codec) {
    switch (codec) {
        case VideoCodecType::hevcMain42210: return "HEVC 4:2:2";
        case VideoCodecType::hevcMain10: return "HEVC 10-bit";
        case VideoCodecType::hevcMain: return "HEVC 8-bit";
        case VideoCodecType::h264High: return "H.264";
    }
    return "";
}

// The telemetry cell names the mode with the clients' short caption.
std::string_view telemetryModeLabel(CaptureMode mode) { return ovShortTitle(mode); }

std::vector<TelemetryCell> telemetryCells(const TelemetryFigures& f) {
    // {fmt} formats like printf in the C locale: a full stop, no grouping.
    auto whileStreaming = [&](std::string value) -> std::optional<std::string> {
        if (!f.isStreaming) return std::nullopt;
        return value;
    };
    std::optional<std::string> resolution;
    if (f.activeWidth >= 1) resolution = fmt::format("{} × {}", f.activeWidth, f.activeHeight);
    return {
        {"帧率", whileStreaming(fmt::format("{:.1f} fps", f.captureFPS))},
        {"编码耗时", whileStreaming(fmt::format("{:.2f} ms", f.encodeMs))},
        // What was sent beside what the encoder aims at: a target alone
        // hides a stream that cannot reach it.
        {"码率", whileStreaming(fmt::format("{:.1f} Mbps · 目标 {:.1f}", static_cast<double>(f.sentKbps) / 1000,
                                            static_cast<double>(f.bitrateKbps) / 1000))},
        {"分辨率", resolution},
        {"编码", whileStreaming(std::string(telemetryCodecLabel(f.activeCodec)))},
        {"模式", whileStreaming(std::string(telemetryModeLabel(f.activeMode)))},
    };
}

std::string telemetryHeader(const TelemetryFigures& f, const std::string& statusSummary) {
    if (!f.isStreaming) return statusSummary;
    return fmt::format("接收 {:.0f} fps · RTT {:.1f} ms · 丢包 {:.2f}%", f.clientPresentedFPS, f.clientRttMs,
                       f.clientLossPct);
}

// ---- Log viewer.

OVStatus logLineTint(std::string_view text) {
    const std::string lowered = asciiLowercased(text);
    auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
    if (has("失败") || has("错误") || has("error") || has("failed")) return OVStatus::danger;
    if (has("警告") || has("warn")) return OVStatus::warn;
    return OVStatus::idle;
}

bool isNearBottom(double contentHeight, double containerHeight, double contentOffset) {
    return contentHeight - (containerHeight + contentOffset) <= logNearBottomPoints;
}

}  // namespace orvane
