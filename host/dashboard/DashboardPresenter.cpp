#include "host/dashboard/DashboardPresenter.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/common/Check.h"
#include "core/designkit/DesignTokens.h"
#include "platform/media/PngEncoder.h"

namespace orvane {

namespace {

using Json = nlohmann::json;

// Texts may hold bytes a peer chose (a device name): never let a stray
// invalid UTF-8 sequence make the document fail.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

OVStatus statusDot(const HostServerState& state) {
    switch (state.kind) {
        case HostServerState::Kind::connected: return OVStatus::warn;
        case HostServerState::Kind::streaming:
        case HostServerState::Kind::listening: return OVStatus::ok;
        case HostServerState::Kind::error: return OVStatus::danger;
        case HostServerState::Kind::stopped: return OVStatus::idle;
    }
    return OVStatus::idle;
}

TelemetryFigures figures(const HostSessionSnapshot& s) {
    return {.isStreaming = s.isStreaming,
            .captureFPS = s.captureFPS,
            .encodeMs = s.encodeMs,
            .bitrateKbps = s.bitrateKbps,
            .sentKbps = s.sentKbps,
            .clientRttMs = s.clientRttMs,
            .clientLossPct = s.clientLossPct,
            .clientPresentedFPS = s.clientPresentedFPS,
            .activeWidth = s.activeWidth,
            .activeHeight = s.activeHeight,
            .activeCodec = s.activeCodec,
            .activeMode = s.activeMode};
}

std::string_view seatActionName(SeatPanelAction action) {
    switch (action) {
        case SeatPanelAction::setupOrStart: return "setupOrStart";
        case SeatPanelAction::suspend: return "suspend";
        case SeatPanelAction::stop: return "stop";
        case SeatPanelAction::togglePreview: return "togglePreview";
    }
    return "setupOrStart";
}

Json seatJson(const IsolatedSeatStatus& status) {
    const auto panel = seatPanel(status);
    Json buttons = Json::array();
    for (const auto& button : panel.buttons) {
        buttons.push_back({{"title", button.title},
                           {"action", seatActionName(button.action)},
                           {"prominent", button.prominent},
                           {"disabled", button.disabled}});
    }
    return {{"dot", toString(panel.dot)},
            {"label", panel.label},
            {"busy", panel.busy},
            {"progress", panel.progress},
            {"statusMessage", optionalText(panel.statusMessage)},
            {"configuration", panel.configuration},
            {"showAgentRow", panel.showAgentRow},
            {"buttons", buttons},
            {"hasMoreMenu", panel.hasMoreMenu}};
}

struct SwitchText {
    const char* key;
    const char* title;
    const char* help;
};
constexpr SwitchText switchTexts[] = {
    {"mouseFence", "鼠标围栏", "把 Mac 的鼠标留在主屏，按住 ⌥ 可临时跨屏"},
    {"preferNewWindow", "优先新开窗口", "在 iPad 上打开应用时，不动 Mac 主屏上的窗口"},
    {"muteWhileStreaming", "串流时静音 Mac", "声音只在接收端播放，断开后恢复"},
    {"syncNightShift", "跟随夜览", "开启夜览时，串流画面同步变暖"},
};

}  // namespace

// ---- Actions from the page.

std::optional<DashboardAction> parseDashboardAction(std::string_view text) {
    const Json json = Json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto name = json.find("action");
    if (name == json.end() || !name->is_string()) return std::nullopt;
    using K = DashboardAction::Kind;
    static const std::map<std::string, K, std::less<>> kinds = {
        {"disconnect", K::disconnect},
        {"showResetAlert", K::showResetAlert},
        {"cancelReset", K::cancelReset},
        {"confirmReset", K::confirmReset},
        {"refreshAddresses", K::refreshAddresses},
        {"copyPairingLink", K::copyPairingLink},
        {"copyAddress", K::copyAddress},
        {"toggleServer", K::toggleServer},
        {"toggleTestDisplay", K::toggleTestDisplay},
        {"requestScreenRecording", K::requestScreenRecording},
        {"requestAccessibility", K::requestAccessibility},
        {"refreshPermissions", K::refreshPermissions},
        {"setSwitch", K::setSwitch},
        {"seat", K::seat},
        {"copyLogs", K::copyLogs},
        {"clearLogs", K::clearLogs},
        {"jumpToLatest", K::jumpToLatest},
        {"scroll", K::scroll},
        {"visibility", K::visibility},
    };
    const auto kind = kinds.find(name->get<std::string>());
    if (kind == kinds.end()) return std::nullopt;
    DashboardAction action{.kind = kind->second};
    auto targetIn = [&](std::initializer_list<std::string_view> allowed) {
        const auto target = json.find("target");
        if (target == json.end() || !target->is_string()) return false;
        action.target = target->get<std::string>();
        for (const auto candidate : allowed) {
            if (candidate == action.target) return true;
        }
        return false;
    };
    auto flag = [&] {
        const auto value = json.find("value");
        if (value == json.end() || !value->is_boolean()) return false;
        action.value = value->get<bool>();
        return true;
    };
    auto number = [&](const char* key, double& out) {
        const auto value = json.find(key);
        if (value == json.end() || !value->is_number()) return false;
        out = value->get<double>();
        return std::isfinite(out);
    };
    switch (action.kind) {
        case K::copyAddress:
            if (!targetIn({"lan", "ipv6", "punch", "tailscale"})) return std::nullopt;
            break;
        case K::setSwitch:
            if (!targetIn({"mouseFence", "preferNewWindow", "muteWhileStreaming", "syncNightShift"}) || !flag()) {
                return std::nullopt;
            }
            break;
        case K::seat:
            if (!targetIn({"setupOrStart", "suspend", "stop", "togglePreview", "clearIPSWCache"})) return std::nullopt;
            break;
        case K::visibility: {
            if (!flag()) return std::nullopt;
            const auto scale = json.find("displayScale");
            if (scale != json.end()) {
                if (!scale->is_number() || !number("displayScale", action.displayScale)) return std::nullopt;
            }
            break;
        }
        case K::scroll:
            if (!number("contentHeight", action.contentHeight) || !number("containerHeight", action.containerHeight) ||
                !number("contentOffset", action.contentOffset)) {
                return std::nullopt;
            }
            break;
        default: break;
    }
    return action;
}

// ---- Lifecycle.

std::shared_ptr<DashboardPresenter> DashboardPresenter::create(Parts parts) {
    auto presenter = std::make_shared<DashboardPresenter>(Passkey{}, std::move(parts));
    presenter->changes_ =
        presenter->parts_.model->subscribeChanges([weak = std::weak_ptr<DashboardPresenter>(presenter)] {
            if (auto self = weak.lock()) self->modelChanged();
        });
    presenter->refresh();
    return presenter;
}

DashboardPresenter::DashboardPresenter(Passkey, Parts parts) : parts_(std::move(parts)) {
    ORVANE_CHECK(parts_.model && parts_.desktop && parts_.feed);
}

void DashboardPresenter::modelChanged() { refresh(); }

void DashboardPresenter::refresh() {
    syncPairing();
    syncLog();
    parts_.feed->publishState(stateJson());
    parts_.feed->publishTelemetry(telemetryJson());
}

const DashboardPresenter::PageState* DashboardPresenter::page(const std::string& pageID) const {
    const auto found = pages_.find(pageID);
    return found == pages_.end() ? nullptr : &found->second;
}

bool DashboardPresenter::windowVisible() const {
    for (const auto& [id, page] : pages_) {
        if (page.visible) return true;
    }
    return false;
}

void DashboardPresenter::pageOpened(const std::string& pageID) {
    auto [entry, added] = pages_.try_emplace(pageID);
    auto& page = entry->second;
    if (added) page.visible = false;  // until the page reports itself
    ++page.streams;
    // Appearing: follow the log and show its newest line.
    page.isFollowingLogs = true;
    page.showJumpToLatest = false;
    page.nearBottom = true;
    ++page.scrollToLatest;
    page.scrollAnimated = false;
    parts_.model->setDashboardVisible(true);
    if (parts_.onAppear) parts_.onAppear();
    parts_.model->startIfNeeded();
    publishPage(pageID);
}

void DashboardPresenter::pageClosed(const std::string& pageID) {
    const auto found = pages_.find(pageID);
    if (found == pages_.end()) return;
    parts_.model->setDashboardVisible(false);
    if (--found->second.streams > 0) return;
    pages_.erase(found);
    parts_.feed->removePage(pageID);
}

void DashboardPresenter::publishPage(const std::string& pageID) {
    const auto found = pages_.find(pageID);
    if (found == pages_.end()) return;
    const auto& page = found->second;
    Json copied = Json::array();
    for (const auto& [key, generation] : page.copyMarks) copied.push_back(key);
    parts_.feed->publishPage(pageID, dump({{"alert", page.showResetKeyAlert},
                                           {"following", page.isFollowingLogs},
                                           {"showJump", page.showJumpToLatest},
                                           {"scrollRequest", page.scrollToLatest},
                                           {"scrollAnimated", page.scrollAnimated},
                                           {"copied", copied},
                                           {"hairline", hairlineThickness(page.displayScale)}}));
}

// ---- Documents.

std::string DashboardPresenter::stateJson() const {
    const auto& model = *parts_.model;
    const auto& state = model.serverState();
    const std::string summary = HostViewModel::statusSummary(state);
    const auto& nat = model.natMapping();
    Json addresses = Json::array();
    for (const auto& row : addressRows(model.endpointRecord(), {nat.natType, nat.publicIPv4, nat.publicPort})) {
        addresses.push_back({{"key", row.key},
                             {"title", row.title},
                             {"address", optionalText(row.address)},
                             {"status", toString(row.status)},
                             {"help", row.help},
                             {"copyHelp", "拷贝" + row.title + "地址"}});
    }
    const bool values[] = {model.physicalMouseFenceEnabled(), model.preferNewWindowOnVirtualStage(),
                           model.muteMacAudioWhileStreaming(), model.syncNightShiftEnabled()};
    Json switches = Json::array();
    for (size_t i = 0; i < std::size(switchTexts); ++i) {
        switches.push_back({{"key", switchTexts[i].key},
                            {"title", switchTexts[i].title},
                            {"help", switchTexts[i].help},
                            {"on", values[i]}});
    }
    const bool available = parts_.virtualDisplayAvailable && parts_.virtualDisplayAvailable();
    const auto service = serviceRows(model.isServerRunning(), model.testVirtualDisplayActive());
    const bool connected = model.connectedDeviceName().has_value();
    // A result toast carries the dashboard's checkmark; a failure, the
    // kit's error symbol in the danger colour.
    const OVToastKind toastKind =
        model.toastKind() == HostViewModel::ToastKind::failure ? OVToastKind::error : OVToastKind::result;
    const auto icon = toastIcon(
        toastKind, toastKind == OVToastKind::error ? std::nullopt : std::optional<std::string_view>("checkmark"));
    Json iconJson = nullptr;
    if (icon) iconJson = {{"symbol", icon->symbol}, {"color", icon->colorToken}};
    // A control whose action cannot succeed here is off, and says why.
    const bool testDisplayPossible = available || model.testVirtualDisplayActive();
    return dump({
        {"title", "Orvane Host"},
        {"documentTitle", "Orvane Host · " + summary},
        {"endpointLine", endpointLine(model.endpointRecord())},
        {"statusDot", toString(statusDot(state))},
        {"statusSummary", summary},
        {"showDisconnect", connected},
        {"toast", optionalText(model.toastMessage())},
        {"toastKind", toString(toastKind)},
        {"toastIcon", iconJson},
        {"hasQR", model.qrImage().has_value()},
        {"qrRevision", qrRevision_},
        {"addresses", addresses},
        {"switches", switches},
        {"seat", seatJson(model.isolatedSeatStatus())},
        {"permissions",
         {{"screen", model.hasScreenRecordingPermission()},
          {"accessibility", model.hasAccessibilityPermission()},
          {"virtualDisplayDot", toString(virtualDisplayDot(available))},
          {"virtualDisplayText", virtualDisplayText(available)}}},
        {"service",
         {{"dot", toString(service.serviceDot)},
          {"text", service.serviceText},
          {"button", service.serviceButton},
          {"testDisplayButton", service.testDisplayButton},
          {"testDisplayDisabled", !testDisplayPossible},
          {"testDisplayReason", testDisplayPossible ? Json(nullptr) : Json("此桌面不支持虚拟显示器")}}},
        {"logCount", model.recentLogs().size()},
    });
}

std::string DashboardPresenter::telemetryJson() const {
    const auto& model = *parts_.model;
    const auto live = figures(model.telemetryModel().snapshot());
    Json cells = Json::array();
    for (const auto& cell : telemetryCells(live))
        cells.push_back({{"label", cell.label}, {"value", optionalText(cell.value)}});
    return dump({{"header", telemetryHeader(live, HostViewModel::statusSummary(model.serverState()))},
                 {"streaming", live.isStreaming},
                 {"cells", cells}});
}

void DashboardPresenter::syncLog() {
    const auto& logs = parts_.model->recentLogs();
    auto lineJson = [](const HostLogLine& line) {
        return DashboardFeed::LogLine{
            line.id, dump({{"id", line.id}, {"text", line.text}, {"tint", toString(logLineTint(line.text))}})};
    };
    if (logs.empty()) {
        if (!mirroredLogEmpty_) parts_.feed->resetLog({});
        mirroredLogEmpty_ = true;
        return;
    }
    std::vector<DashboardFeed::LogLine> lines;
    if (!mirroredLogEmpty_ && logs.front().id > mirroredLogID_) {
        // Cleared (or more than a window replaced) since the last turn.
        lines.reserve(logs.size());
        for (const auto& line : logs) lines.push_back(lineJson(line));
        parts_.feed->resetLog(std::move(lines));
    } else {
        // Only the new lines: walk back from the newest.
        auto first = logs.end();
        while (first != logs.begin() && std::prev(first)->id > mirroredLogID_) --first;
        for (auto it = first; it != logs.end(); ++it) lines.push_back(lineJson(*it));
        parts_.feed->appendLogLines(std::move(lines));
    }
    mirroredLogID_ = logs.back().id;
    mirroredLogEmpty_ = false;
}

void DashboardPresenter::syncPairing() {
    const auto& model = *parts_.model;
    std::string link = model.pairingURI();
    if (link == pairedLink_ && qrRevision_ != 0) return;
    std::optional<Bytes> png;
    if (model.qrImage()) png = encodePng(*model.qrImage());
    pairedLink_ = link;
    ++qrRevision_;
    parts_.feed->publishPairing(std::move(link), std::move(png));
}

// ---- Controls.

void DashboardPresenter::perform(const std::string& pageID, const DashboardAction& action) {
    using K = DashboardAction::Kind;
    const auto found = pages_.find(pageID);
    PageState* page = found == pages_.end() ? nullptr : &found->second;
    switch (action.kind) {
        case K::showResetAlert:
        case K::cancelReset:
        case K::confirmReset:
            if (!page) return;
            // "重置" acts only from an open alert, so a doubled press resets once.
            if (action.kind == K::confirmReset && page->showResetKeyAlert) parts_.model->resetPairingKey();
            page->showResetKeyAlert = action.kind == K::showResetAlert;
            return publishPage(pageID);
        case K::copyAddress: return copyAddress(pageID, action.target);
        case K::jumpToLatest:
            if (!page) return;
            page->isFollowingLogs = true;
            page->showJumpToLatest = false;
            ++page->scrollToLatest;
            page->scrollAnimated = true;
            return publishPage(pageID);
        case K::scroll:
            if (!page) return;
            scrollReported(*page, action);
            return publishPage(pageID);
        case K::visibility:
            if (!page) return;
            page->visible = action.value;
            page->displayScale = action.displayScale;
            publishPage(pageID);
            parts_.model->pushTelemetryIfVisible();
            // The gate may have handed a snapshot on: show it at once.
            return parts_.feed->publishTelemetry(telemetryJson());
        default: return performModelAction(action);
    }
}

void DashboardPresenter::performModelAction(const DashboardAction& action) {
    using K = DashboardAction::Kind;
    auto& model = *parts_.model;
    switch (action.kind) {
        case K::disconnect: return model.disconnectClient();
        case K::refreshAddresses: return model.refreshNetworkEndpoints();
        case K::copyPairingLink: return copyText(model.pairingURI(), "配对链接");
        case K::toggleServer: return model.toggleServer();
        case K::toggleTestDisplay: return model.toggleTestVirtualDisplay();
        case K::requestScreenRecording: return model.requestScreenRecordingPermission();
        case K::requestAccessibility: return model.requestAccessibilityPermission();
        case K::refreshPermissions: return model.refreshPermissions();
        case K::setSwitch:
            if (action.target == "mouseFence") return model.setPhysicalMouseFenceEnabled(action.value);
            if (action.target == "preferNewWindow") return model.setPreferNewWindowOnVirtualStage(action.value);
            if (action.target == "muteWhileStreaming") return model.setMuteMacAudioWhileStreaming(action.value);
            return model.setSyncNightShiftEnabled(action.value);
        case K::seat:
            if (action.target == "setupOrStart") return model.setupOrStartIsolatedSeat();
            if (action.target == "suspend") return model.suspendIsolatedSeat();
            if (action.target == "stop") return model.stopIsolatedSeat();
            if (action.target == "togglePreview") return model.toggleIsolatedSeatPreview();
            return model.clearIsolatedSeatIPSWCache();
        case K::copyLogs: return copyText(model.logText(), "全部日志");
        case K::clearLogs: return model.clearLogs();
        default: return;
    }
}

void DashboardPresenter::copyText(const std::string& text, const std::string& label) {
    if (text.empty()) return;
    parts_.desktop->copyText(text);
    parts_.model->copyToClipboard(text, label);
}

void DashboardPresenter::copyAddress(const std::string& pageID, const std::string& key) {
    const auto& model = *parts_.model;
    const auto& nat = model.natMapping();
    for (const auto& row : addressRows(model.endpointRecord(), {nat.natType, nat.publicIPv4, nat.publicPort})) {
        if (row.key != key) continue;
        // Nothing copied, nothing marked: the checkmark confirms a copy only.
        if (!row.address || row.address->empty()) return;
        parts_.desktop->copyText(*row.address);
        parts_.model->showToast(row.copiedToast);
        const auto found = pages_.find(pageID);
        if (found == pages_.end()) return;
        const uint64_t generation = ++copyGeneration_;
        found->second.copyMarks[key] = generation;
        publishPage(pageID);
        parts_.runtime.mainQueue()->asyncAfter(copyMarkDuration, [weak = weak_from_this(), pageID, key, generation] {
            auto self = weak.lock();
            if (!self) return;
            const auto page = self->pages_.find(pageID);
            if (page == self->pages_.end()) return;
            const auto mark = page->second.copyMarks.find(key);
            // A newer copy of the row owns the mark now.
            if (mark == page->second.copyMarks.end() || mark->second != generation) return;
            page->second.copyMarks.erase(mark);
            self->publishPage(pageID);
        });
        return;
    }
}

void DashboardPresenter::scrollReported(PageState& page, const DashboardAction& action) {
    const bool near = isNearBottom(action.contentHeight, action.containerHeight, action.contentOffset);
    if (near == page.nearBottom) return;
    page.nearBottom = near;
    page.isFollowingLogs = near;
    page.showJumpToLatest = !near && !parts_.model->recentLogs().empty();
}

}  // namespace orvane
