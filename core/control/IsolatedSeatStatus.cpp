#include "core/control/IsolatedSeatStatus.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

struct SeatStateRow {
    IsolatedSeatState state;
    std::string_view name;
    std::string_view caption;
};

// In declaration order, so a row's index is the case's underlying value.
constexpr std::array<SeatStateRow, 10> seatStates{{
    {IsolatedSeatState::unsupported, "unsupported", "当前 Mac 不支持虚拟化"},
    {IsolatedSeatState::notInstalled, "notInstalled", "未安装独立席位系统"},
    {IsolatedSeatState::downloadingIPSW, "downloadingIPSW", "正在下载 macOS 镜像"},
    {IsolatedSeatState::installing, "installing", "正在安装独立席位 macOS"},
    {IsolatedSeatState::stopped, "stopped", "已关闭"},
    {IsolatedSeatState::starting, "starting", "正在唤醒/启动"},
    {IsolatedSeatState::running, "running", "运行中（零干扰）"},
    {IsolatedSeatState::suspending, "suspending", "正在休眠保存状态"},
    {IsolatedSeatState::suspended, "suspended", "已休眠（约 1.5s 秒醒）"},
    {IsolatedSeatState::error, "error", "异常"},
}};

struct SeatActionRow {
    IsolatedSeatAction action;
    std::string_view name;
};

constexpr std::array<SeatActionRow, 6> seatActions{{
    {IsolatedSeatAction::setupAndInstall, "setupAndInstall"},
    {IsolatedSeatAction::start, "start"},
    {IsolatedSeatAction::suspend, "suspend"},
    {IsolatedSeatAction::stop, "stop"},
    {IsolatedSeatAction::togglePreviewWindow, "togglePreviewWindow"},
    {IsolatedSeatAction::clearIPSWCache, "clearIPSWCache"},
}};

const SeatStateRow& row(IsolatedSeatState state) { return seatStates[static_cast<size_t>(state)]; }

}  // namespace

std::string_view toString(IsolatedSeatState state) { return row(state).name; }

std::string_view displayName(IsolatedSeatState state) { return row(state).caption; }

bool isInstalled(IsolatedSeatState state) {
    return state >= IsolatedSeatState::stopped && state <= IsolatedSeatState::suspended;
}

std::optional<IsolatedSeatState> isolatedSeatStateFromString(std::string_view text) {
    for (const auto& candidate : seatStates) {
        if (candidate.name == text) return candidate.state;
    }
    return std::nullopt;
}

std::string_view toString(IsolatedSeatAction action) { return seatActions[static_cast<size_t>(action)].name; }

std::optional<IsolatedSeatAction> isolatedSeatActionFromString(std::string_view text) {
    for (const auto& candidate : seatActions) {
        if (candidate.name == text) return candidate.action;
    }
    return std::nullopt;
}

IsolatedSeatStatus::IsolatedSeatStatus(IsolatedSeatState state, double progress, std::string statusMessage,
                                       int64_t cpuCount, int64_t memoryGB, int64_t diskGB, bool guestAgentConnected,
                                       bool isPreviewWindowVisible, std::vector<std::string> sharedFolderNames,
                                       bool ipswCached, int64_t ipswDownloadedMB, int64_t ipswTotalMB,
                                       int64_t guestDisplayWidthPx, int64_t guestDisplayHeightPx)
    : state(state),
      progress(normalizedProgress(progress)),
      statusMessage(std::move(statusMessage)),
      cpuCount(cpuCount),
      memoryGB(memoryGB),
      diskGB(diskGB),
      guestAgentConnected(guestAgentConnected),
      isPreviewWindowVisible(isPreviewWindowVisible),
      sharedFolderNames(std::move(sharedFolderNames)),
      ipswCached(ipswCached),
      ipswDownloadedMB(ipswDownloadedMB),
      ipswTotalMB(ipswTotalMB),
      guestDisplayWidthPx(guestDisplayWidthPx),
      guestDisplayHeightPx(guestDisplayHeightPx) {}

double IsolatedSeatStatus::normalizedProgress(double progress) {
    if (!std::isfinite(progress)) return 0;
    if (progress > 1.0) return 1.0;
    if (progress < 0) return 0;
    return progress;
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(IsolatedSeatState,
                         StringEnumCoder<IsolatedSeatState, &orvane::toString, &isolatedSeatStateFromString>)
ORVANE_DEFINE_JSON_CODER(IsolatedSeatAction,
                         StringEnumCoder<IsolatedSeatAction, &orvane::toString, &isolatedSeatActionFromString>)

Json JsonCoder<IsolatedSeatStatus>::encode(const IsolatedSeatStatus& status) {
    return ObjectWriter()
        .field("state", status.state)
        .field("progress", status.progress)
        .field("statusMessage", status.statusMessage)
        .field("cpuCount", status.cpuCount)
        .field("memoryGB", status.memoryGB)
        .field("diskGB", status.diskGB)
        .field("guestAgentConnected", status.guestAgentConnected)
        .field("isPreviewWindowVisible", status.isPreviewWindowVisible)
        .field("sharedFolderNames", status.sharedFolderNames)
        .field("ipswCached", status.ipswCached)
        .field("ipswDownloadedMB", status.ipswDownloadedMB)
        .field("ipswTotalMB", status.ipswTotalMB)
        .field("guestDisplayWidthPx", status.guestDisplayWidthPx)
        .field("guestDisplayHeightPx", status.guestDisplayHeightPx)
        .take();
}

Decoded<IsolatedSeatStatus> JsonCoder<IsolatedSeatStatus>::decode(const Json& json) {
    ObjectReader reader(json);
    // Arguments are read in declaration order: a braced list evaluates left to right,
    // which keeps the reported first error the first one in field order.
    IsolatedSeatStatus status{
        reader.required<IsolatedSeatState>("state"),
        reader.required<double>("progress"),
        reader.required<std::string>("statusMessage"),
        reader.required<int64_t>("cpuCount"),
        reader.required<int64_t>("memoryGB"),
        reader.required<int64_t>("diskGB"),
        reader.required<bool>("guestAgentConnected"),
        reader.required<bool>("isPreviewWindowVisible"),
        reader.required<std::vector<std::string>>("sharedFolderNames"),
        reader.required<bool>("ipswCached"),
        reader.required<int64_t>("ipswDownloadedMB"),
        reader.required<int64_t>("ipswTotalMB"),
        reader.required<int64_t>("guestDisplayWidthPx"),
        reader.required<int64_t>("guestDisplayHeightPx"),
    };
    if (!reader.ok()) return reader.failure();
    return status;
}

}  // namespace orvane::json
