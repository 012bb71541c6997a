#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/HostEndpointRecord.h"
#include "core/control/IsolatedSeatStatus.h"
#include "core/control/StreamModel.h"
#include "core/designkit/OVStatus.h"

namespace orvane {

// The dashboard's pure rules: what each row, panel and cell shows for given
// values. The dashboard's presenter applies them to the host model; the page
// only renders their results.

// ---- Header.
// hostName " · TCP " controlPort " · UDP " mediaPort, plain decimals.
std::string endpointLine(const HostEndpointRecord& record);

// ---- Addresses.
// "a.b.c.d:port" when both are known and the port is not 0.
std::optional<std::string> ipv4PunchAddress(const std::optional<std::string>& publicIPv4, uint16_t publicPort);
OVStatus ipv4PunchStatus(std::string_view natType, bool hasAddress);
std::string_view ipv4PunchHelp(OVStatus status);

struct EndpointRowRule {
    std::string key;    // "lan", "ipv6", "punch", "tailscale"
    std::string title;  // "局域网" …
    std::optional<std::string> address;
    OVStatus status = OVStatus::idle;
    std::string help;
    std::string copiedToast;  // raised after a copy
    friend bool operator==(const EndpointRowRule&, const EndpointRowRule&) = default;
};

struct NatFigures {
    std::string natType;
    std::optional<std::string> publicIPv4;
    uint16_t publicPort = 0;
};

// The four address rows in order: LAN, IPv6, IPv4 punch, Tailscale.
std::vector<EndpointRowRule> addressRows(const HostEndpointRecord& record, const NatFigures& nat);

// ---- Isolated seat panel.
enum class SeatPanelAction { setupOrStart, suspend, stop, togglePreview };

struct SeatPanelButton {
    std::string title;
    SeatPanelAction action = SeatPanelAction::setupOrStart;
    bool prominent = false;
    bool disabled = false;
    friend bool operator==(const SeatPanelButton&, const SeatPanelButton&) = default;
};

struct SeatPanelRule {
    OVStatus dot = OVStatus::idle;
    std::string label;
    bool busy = false;
    double progress = 0;                       // clamped into 0…1, shown only while busy
    std::optional<std::string> statusMessage;  // only while busy and not empty
    std::string configuration;                 // "4 核 · 8 GB · 64 GB 磁盘"
    bool showAgentRow = false;
    std::vector<SeatPanelButton> buttons;
    bool hasMoreMenu = false;  // holds "清理系统镜像（约 24 GB）"
    friend bool operator==(const SeatPanelRule&, const SeatPanelRule&) = default;
};

bool seatIsBusy(IsolatedSeatState state);
OVStatus seatDot(IsolatedSeatState state);
std::string_view seatLabel(IsolatedSeatState state);
SeatPanelRule seatPanel(const IsolatedSeatStatus& status);

// ---- Permissions and service.
struct PermissionRowRule {
    std::string title;
    bool granted = false;  // the granted mark; else "去设置"
    friend bool operator==(const PermissionRowRule&, const PermissionRowRule&) = default;
};
// "虚拟显示器": ok "可用" or warn "不可用".
OVStatus virtualDisplayDot(bool available);
std::string_view virtualDisplayText(bool available);

struct ServiceRowsRule {
    OVStatus serviceDot = OVStatus::idle;
    std::string serviceText;        // "运行中" / "已停止"
    std::string serviceButton;      // "停止" / "启动"
    std::string testDisplayButton;  // "关闭" / "创建"
    friend bool operator==(const ServiceRowsRule&, const ServiceRowsRule&) = default;
};
ServiceRowsRule serviceRows(bool running, bool testDisplayActive);

// ---- Telemetry.
struct TelemetryFigures {
    bool isStreaming = false;
    double captureFPS = 0;
    double encodeMs = 0;
    int64_t bitrateKbps = 0;  // the target
    int64_t sentKbps = 0;     // measured
    double clientRttMs = 0;
    double clientLossPct = 0;
    double clientPresentedFPS = 0;
    int64_t activeWidth = 0;
    int64_t activeHeight = 0;
    VideoCodecType activeCodec = VideoCodecType::hevcMain10;
    CaptureMode activeMode = CaptureMode::virtualDisplay;
};

struct TelemetryCell {
    std::string label;
    std::optional<std::string> value;  // none: "—" in the tertiary colour
    friend bool operator==(const TelemetryCell&, const TelemetryCell&) = default;
};

std::string_view telemetryCodecLabel(VideoCodecType codec);
std::string_view telemetryModeLabel(CaptureMode mode);
// The six cells in order: 帧率, 编码耗时, 码率, 分辨率, 编码, 模式.
std::vector<TelemetryCell> telemetryCells(const TelemetryFigures& figures);
// The header's trailing text: the client's figures while streaming, else the summary.
std::string telemetryHeader(const TelemetryFigures& figures, const std::string& statusSummary);

// ---- Log viewer.
OVStatus logLineTint(std::string_view text);
inline constexpr double logNearBottomPoints = 16;
bool isNearBottom(double contentHeight, double containerHeight, double contentOffset);

}  // namespace orvane
