#include <gtest/gtest.h>

#include "core/designkit/DashboardRules.h"

namespace orvane {
namespace {

TEST(DashboardRulesTest, EndpointLinePrintsPlainPorts) {
    HostEndpointRecord record;
    record.hostName = "studio";
    record.controlPort = 9470;
    record.mediaPort = 9471;
    EXPECT_EQ(endpointLine(record), "studio · TCP 9470 · UDP 9471");
}

TEST(DashboardRulesTest, PunchRowByNatTypeAndMapping) {
    struct Row {
        const char* natType;
        std::optional<std::string> ip;
        uint16_t port;
        std::optional<std::string> address;
        OVStatus status;
        const char* help;
    };
    const Row table[] = {
        {"cone", "203.0.113.5", 40000, "203.0.113.5:40000", OVStatus::ok, "公网映射就绪，外网设备可通过 IPv4 打洞直连"},
        {"CoNe", "203.0.113.5", 0, std::nullopt, OVStatus::probing, "正在探测公网映射与 NAT 类型"},
        {"cone", std::nullopt, 40000, std::nullopt, OVStatus::probing, "正在探测公网映射与 NAT 类型"},
        {"Symmetric", "203.0.113.5", 41000, "203.0.113.5:41000", OVStatus::warn,
         "对称型 NAT：外网直连较难，可能需要加密中继"},
        {"probing", std::nullopt, 0, std::nullopt, OVStatus::probing, "正在探测公网映射与 NAT 类型"},
        {"", std::nullopt, 0, std::nullopt, OVStatus::probing, "正在探测公网映射与 NAT 类型"},
        {"STOPPED", std::nullopt, 0, std::nullopt, OVStatus::idle, "串流服务未运行，公网映射探测已停止"},
        {"offline", std::nullopt, 0, std::nullopt, OVStatus::danger, "公网映射不可用，外网设备暂时无法直连"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.natType);
        const auto rows = addressRows(HostEndpointRecord{}, {row.natType, row.ip, row.port});
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[2].title, "IPv4 打洞");
        EXPECT_EQ(rows[2].address, row.address);
        EXPECT_EQ(rows[2].status, row.status);
        EXPECT_EQ(rows[2].help, row.help);
    }
}

TEST(DashboardRulesTest, LanRowJoinsAddressesAndMissingOnesAreIdle) {
    HostEndpointRecord record;
    record.lanIPv4 = "192.168.1.20";
    record.additionalLANIPv4s = {"10.0.0.4"};
    record.tailscaleIPv4 = "100.64.0.9";
    auto rows = addressRows(record, {"probing", std::nullopt, 0});
    EXPECT_EQ(rows[0].address, "192.168.1.20 · 10.0.0.4");
    EXPECT_EQ(rows[0].status, OVStatus::ok);
    EXPECT_EQ(rows[1].address, std::nullopt);
    EXPECT_EQ(rows[1].status, OVStatus::idle);
    EXPECT_EQ(rows[3].status, OVStatus::ok);
    EXPECT_EQ(rows[3].copiedToast, "已复制Tailscale 地址");
    rows = addressRows(HostEndpointRecord{}, {"probing", std::nullopt, 0});
    EXPECT_EQ(rows[0].address, std::nullopt);
    EXPECT_EQ(rows[0].status, OVStatus::idle);
}

struct SeatExpectation {
    IsolatedSeatState state;
    OVStatus dot;
    const char* label;
    // Buttons for (busy follows the state) × ipswCached false / true.
    std::vector<std::string> titlesUncached;
    std::vector<std::string> titlesCached;
    bool firstDisabled;
    bool menuWhenCached;
};

TEST(DashboardRulesTest, SeatPanelOverEveryStateAndCache) {
    using S = IsolatedSeatState;
    const SeatExpectation table[] = {
        {S::unsupported, OVStatus::danger, "不支持", {"下载并安装"}, {"安装"}, true, false},
        {S::notInstalled, OVStatus::idle, "尚未安装", {"下载并安装"}, {"安装"}, false, false},
        {S::downloadingIPSW, OVStatus::warn, "正在下载 macOS", {"正在安装…"}, {"正在安装…"}, true, false},
        {S::installing, OVStatus::warn, "正在安装", {"正在安装…"}, {"正在安装…"}, true, false},
        {S::stopped, OVStatus::idle, "已关机", {"启动"}, {"启动"}, false, true},
        {S::starting, OVStatus::warn, "正在启动", {"启动"}, {"启动"}, true, true},
        {S::running, OVStatus::ok, "运行中", {"休眠", "关机", "显示窗口"}, {"休眠", "关机", "显示窗口"}, false, true},
        {S::suspending, OVStatus::warn, "正在休眠", {"启动"}, {"启动"}, true, true},
        {S::suspended, OVStatus::warn, "已休眠", {"唤醒"}, {"唤醒"}, false, true},
        {S::error, OVStatus::danger, "出错了", {"下载并安装"}, {"安装"}, false, false},
    };
    for (const auto& row : table) {
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(::testing::Message() << toString(row.state) << " cached=" << cached);
            IsolatedSeatStatus status;
            status.state = row.state;
            status.ipswCached = cached;
            status.statusMessage = "下载中";
            const auto panel = seatPanel(status);
            EXPECT_EQ(panel.dot, row.dot);
            EXPECT_EQ(panel.label, row.label);
            EXPECT_EQ(panel.busy, row.state == S::downloadingIPSW || row.state == S::installing);
            std::vector<std::string> titles;
            for (const auto& button : panel.buttons) titles.push_back(button.title);
            EXPECT_EQ(titles, cached ? row.titlesCached : row.titlesUncached);
            EXPECT_EQ(panel.buttons.front().disabled, row.firstDisabled);
            EXPECT_EQ(panel.buttons.front().prominent, row.state != S::running);
            EXPECT_EQ(panel.hasMoreMenu, cached && row.menuWhenCached);
            // The message shows only while busy (an error's message is not shown).
            EXPECT_EQ(panel.statusMessage.has_value(), panel.busy);
            EXPECT_FALSE(panel.showAgentRow);
        }
    }
}

TEST(DashboardRulesTest, SeatPanelClampsProgressAndFollowsPreviewAndAgent) {
    IsolatedSeatStatus status;
    status.state = IsolatedSeatState::downloadingIPSW;
    status.progress = 1.7;  // the record keeps raw values only through the field
    EXPECT_EQ(seatPanel(status).progress, 1);
    status.progress = -0.2;
    EXPECT_EQ(seatPanel(status).progress, 0);
    EXPECT_FALSE(seatPanel(status).statusMessage);  // empty message: the bar alone
    status.state = IsolatedSeatState::running;
    status.isPreviewWindowVisible = true;
    status.guestAgentConnected = true;
    status.cpuCount = 4;
    status.memoryGB = 8;
    status.diskGB = 64;
    const auto panel = seatPanel(status);
    EXPECT_EQ(panel.buttons[2].title, "隐藏窗口");
    EXPECT_TRUE(panel.showAgentRow);
    EXPECT_EQ(panel.configuration, "4 核 · 8 GB · 64 GB 磁盘");
}

TEST(DashboardRulesTest, ServiceRows) {
    EXPECT_EQ(serviceRows(true, false), (ServiceRowsRule{OVStatus::ok, "运行中", "停止", "创建"}));
    EXPECT_EQ(serviceRows(false, true), (ServiceRowsRule{OVStatus::idle, "已停止", "启动", "关闭"}));
    EXPECT_EQ(virtualDisplayDot(false), OVStatus::warn);
    EXPECT_EQ(virtualDisplayText(true), "可用");
}

TEST(DashboardRulesTest, TelemetryFigures) {
    TelemetryFigures idle;
    auto cells = telemetryCells(idle);
    ASSERT_EQ(cells.size(), 6u);
    for (const auto& cell : cells) EXPECT_FALSE(cell.value) << cell.label;
    EXPECT_EQ(telemetryHeader(idle, "就绪 · 等待连接"), "就绪 · 等待连接");

    TelemetryFigures sized;
    sized.activeWidth = 2420;
    sized.activeHeight = 1668;
    cells = telemetryCells(sized);
    EXPECT_EQ(cells[3].value, "2420 × 1668");
    EXPECT_FALSE(cells[0].value);
    sized.activeHeight = 0;
    EXPECT_EQ(telemetryCells(sized)[3].value, "2420 × 0");

    TelemetryFigures live;
    live.isStreaming = true;
    live.captureFPS = 59.96;
    live.encodeMs = 3.456;
    live.bitrateKbps = 25000;
    live.sentKbps = 18440;
    live.clientLossPct = 0.5;
    live.clientRttMs = 12.34;
    live.clientPresentedFPS = 59.6;
    live.activeCodec = VideoCodecType::h264High;
    live.activeMode = CaptureMode::appStage;
    cells = telemetryCells(live);
    EXPECT_EQ(cells[0].value, "60.0 fps");
    EXPECT_EQ(cells[1].value, "3.46 ms");
    EXPECT_EQ(cells[2].value, "18.4 Mbps · 目标 25.0");
    EXPECT_EQ(cells[3].value, std::nullopt);
    EXPECT_EQ(cells[4].value, "H.264");
    EXPECT_EQ(cells[5].value, "单应用");
    EXPECT_EQ(telemetryHeader(live, "x"), "接收 60 fps · RTT 12.3 ms · 丢包 0.50%");

    const std::pair<VideoCodecType, const char*> codecs[] = {{VideoCodecType::hevcMain42210, "HEVC 4:2:2"},
                                                             {VideoCodecType::hevcMain10, "HEVC 10-bit"},
                                                             {VideoCodecType::hevcMain, "HEVC 8-bit"},
                                                             {VideoCodecType::h264High, "H.264"}};
    for (const auto& [codec, label] : codecs) EXPECT_EQ(telemetryCodecLabel(codec), label);
    const std::pair<CaptureMode, const char*> modes[] = {
        {CaptureMode::virtualMirror, "Retina 主屏"}, {CaptureMode::isolatedSeat, "独立席位"},
        {CaptureMode::virtualDisplay, "扩展副屏"},   {CaptureMode::appStage, "单应用"},
        {CaptureMode::singleWindow, "原位显示"},     {CaptureMode::physicalDisplay, "复制主屏"},
        {CaptureMode::trackpadOnly, "触控板模式"}};
    for (const auto& [mode, label] : modes) EXPECT_EQ(telemetryModeLabel(mode), label);
}

TEST(DashboardRulesTest, LogTintAndNearBottom) {
    const std::pair<const char*, OVStatus> table[] = {
        {"[10:00:00] ERROR in capture", OVStatus::danger}, {"[10:00:00] 启动失败", OVStatus::danger},
        {"[10:00:00] 警告：磁盘", OVStatus::warn},         {"[10:00:00] Warn: slow", OVStatus::warn},
        {"[10:00:00] warnings", OVStatus::warn},           {"[10:00:00] 错误 与 警告", OVStatus::danger},
        {"[10:00:00] request FAILED", OVStatus::danger},   {"[10:00:00] 已监听", OVStatus::idle},
    };
    for (const auto& [text, status] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(logLineTint(text), status);
    }
    EXPECT_TRUE(isNearBottom(1000, 200, 784));
    EXPECT_FALSE(isNearBottom(1000, 200, 783.9));
    EXPECT_TRUE(isNearBottom(100, 200, 0));  // content shorter than the view
}

}  // namespace
}  // namespace orvane
