#include "host/app/HostViewModel.h"

#include <algorithm>
#include <utility>

#include "core/common/Check.h"
#include "core/common/UrlComponents.h"
#include "host/app/LatestHostViewModel.h"

namespace orvane {

struct HostViewModel::Subscriber {
    std::function<void(const HostServerState&)> handler;
};

struct HostViewModel::ChangeSubscriber {
    std::function<void()> handler;
};

// Every report from another thread arrives through here, so each one counts
// as a change of what it carries.
template <class F>
void HostViewModel::onMain(F work) {
    mainQueue_->async([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock()) {
            work(*self);
            self->publishChange();
        }
    });
}

void HostViewModel::publishChange() {
    if (changePending_ || changeSubscribers_.empty()) return;
    changePending_ = true;
    mainQueue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->changePending_ = false;
        std::erase_if(self->changeSubscribers_, [](const auto& subscriber) { return subscriber.expired(); });
        // A handler may subscribe or unsubscribe: walk a copy.
        const auto subscribers = self->changeSubscribers_;
        for (const auto& weakSubscriber : subscribers) {
            if (auto subscriber = weakSubscriber.lock()) subscriber->handler();
        }
    });
}

HostViewModel::Subscription HostViewModel::subscribeChanges(std::function<void()> handler) {
    auto subscriber = std::make_shared<ChangeSubscriber>(ChangeSubscriber{std::move(handler)});
    changeSubscribers_.push_back(subscriber);
    return subscriber;
}

std::shared_ptr<HostViewModel> HostViewModel::create(Parts parts) {
    auto model = std::make_shared<HostViewModel>(Passkey{}, std::move(parts));
    setLatestHostViewModel(model);
    model->wireReports();
    model->refreshPermissions();
    model->refreshQRCode(model->parts_.server->latestRecord());
    return model;
}

namespace {

IsolatedSeatManager::Parts seatParts(const HostViewModel::Parts& parts) {
    ORVANE_CHECK(parts.isolatedSeat) << "the model needs a seat manager or the parts of one";
    return *parts.isolatedSeat;
}

}  // namespace

HostViewModel::HostViewModel(Passkey, Parts parts)
    : parts_(std::move(parts)),
      mainQueue_(parts_.runtime.mainQueue()),
      actionQueue_(parts_.runtime.makeBlockingQueue("com.vardel.orvane.app.actions")),
      log_(parts_.log),
      isolatedSeatManager_(parts_.isolatedSeatManager ? parts_.isolatedSeatManager
                                                      : IsolatedSeatManager::create(seatParts(parts_))) {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    natMapping_ = {.natType = "probing", .updatedAt = parts_.runtime.clock().now()};
    endpointRecord_ = parts_.server->latestRecord();
    isolatedSeatStatus_ = isolatedSeatManager_->status();
    physicalMouseFenceEnabled_ = parts_.physicalMouseFence->isEnabled();
    physicalMouseFenceProtecting_ = parts_.physicalMouseFence->isCurrentlyProtecting();
    preferNewWindowOnVirtualStage_ = parts_.appCatalog->preferNewWindowOnVirtualStage();
    muteMacAudioWhileStreaming_ = parts_.audioMuteGuard->isAutoMuteEnabled();
    isMacAudioMutedByStream_ = parts_.audioMuteGuard->isCurrentlyMuting();
    const auto nightShift = parts_.nightShiftFilter->currentState();
    syncNightShiftEnabled_ = nightShift.syncEnabled;
    isSystemNightShiftActive_ = nightShift.isNightShiftActive;
    systemNightShiftStrength_ = nightShift.strength;
    supportedCodecs_ = parts_.supportedCodecs;
}

HostViewModel::~HostViewModel() {
    if (permissionTimer_) permissionTimer_->cancel();
}

void HostViewModel::wireReports() {
    const std::weak_ptr<HostViewModel> weak = weak_from_this();
    // The log's window lives on the main queue, so its handler runs there.
    log_->setOnAppended([weak] {
        if (auto self = weak.lock()) self->publishChange();
    });
    parts_.server->installReports({
        .onServerStateChanged =
            [this, weak](const HostServerState& state) {
                if (weak.lock()) onMain([state](HostViewModel& self) { self.setServerState(state); });
            },
        .onEndpointRecordUpdated =
            [this, weak](const HostEndpointRecord& record) {
                if (!weak.lock()) return;
                onMain([record](HostViewModel& self) {
                    self.endpointRecord_ = record;
                    self.refreshQRCode(record);
                });
            },
        .onTelemetryUpdated =
            [this, weak](const HostSessionSnapshot& snapshot) {
                if (weak.lock()) onMain([snapshot](HostViewModel& self) { self.applyTelemetry(snapshot); });
            },
        .onNATUpdated =
            [this, weak](const NATMappingSnapshot& mapping) {
                if (!weak.lock()) return;
                onMain([mapping](HostViewModel& self) {
                    if (mapping != self.natMapping_) self.natMapping_ = mapping;
                });
            },
        .onLog =
            [this, weak](const std::string& line) {
                if (weak.lock()) onMain([line](HostViewModel& self) { self.appendLog(line); });
            },
    });
    isolatedSeatManager_->onStatusChanged = [this, weak](const IsolatedSeatStatus& status) {
        if (weak.lock()) onMain([status](HostViewModel& self) { self.seatStatusChanged(status); });
    };
    isolatedSeatManager_->onLog = [this, weak](const std::string& line) {
        if (weak.lock()) onMain([line](HostViewModel& self) { self.appendLog(line); });
    };
    parts_.physicalMouseFence->setOnActiveStateChanged([this, weak](bool protecting) {
        if (weak.lock()) onMain([protecting](HostViewModel& self) { self.physicalMouseFenceProtecting_ = protecting; });
    });
    parts_.audioMuteGuard->setOnMuteStateChanged([this, weak](bool muting) {
        if (weak.lock()) onMain([muting](HostViewModel& self) { self.isMacAudioMutedByStream_ = muting; });
    });
    parts_.audioMuteGuard->setOnLog([this, weak](const std::string& line) {
        if (weak.lock()) onMain([line](HostViewModel& self) { self.appendLog(line); });
    });
    // The server listens to the filter too: its handler keeps running first.
    auto previous = parts_.nightShiftFilter->onStateChanged();
    parts_.nightShiftFilter->setOnStateChanged([this, weak, previous](const NightShiftLiveState& state) {
        if (previous) previous(state);
        if (!weak.lock()) return;
        onMain([state](HostViewModel& self) {
            self.syncNightShiftEnabled_ = state.syncEnabled;
            self.isSystemNightShiftActive_ = state.isNightShiftActive;
            self.systemNightShiftStrength_ = state.strength;
        });
    });
    parts_.server->attachIsolatedSeatManager(isolatedSeatManager_);
}

// ---- Derived values.

std::string HostViewModel::statusSummary(const HostServerState& state) {
    switch (state.kind) {
        case HostServerState::Kind::streaming: return "正在串流到 " + state.deviceName;
        case HostServerState::Kind::connected: return "已暂停";
        case HostServerState::Kind::listening: return "就绪 · 等待连接";
        case HostServerState::Kind::error:
        case HostServerState::Kind::stopped: return "需要处理";
    }
    return "需要处理";
}

bool HostViewModel::isServerRunning() const {
    using Kind = HostServerState::Kind;
    return serverState_.kind == Kind::connected || serverState_.kind == Kind::streaming ||
           serverState_.kind == Kind::listening;
}

std::optional<std::string> HostViewModel::connectedDeviceName() const {
    using Kind = HostServerState::Kind;
    if (serverState_.kind != Kind::connected && serverState_.kind != Kind::streaming) return std::nullopt;
    return serverState_.deviceName;
}

std::optional<std::string> HostViewModel::primaryConnectionAddress() const {
    const auto lan = endpointRecord_.allLANIPv4s();
    if (!lan.empty() && !lan.front().empty()) return lan.front();
    if (endpointRecord_.publicIPv6 && !endpointRecord_.publicIPv6->empty()) return endpointRecord_.publicIPv6;
    if (endpointRecord_.tailscaleIPv4 && !endpointRecord_.tailscaleIPv4->empty()) return endpointRecord_.tailscaleIPv4;
    return std::nullopt;
}

HostViewModel::Subscription HostViewModel::subscribeServerState(std::function<void(const HostServerState&)> handler) {
    auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(handler)});
    std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
    subscribers_.push_back(subscriber);
    subscriber->handler(serverState_);
    return subscriber;
}

size_t HostViewModel::serverStateSubscriberCount() const {
    return static_cast<size_t>(
        std::count_if(subscribers_.begin(), subscribers_.end(), [](const auto& weak) { return !weak.expired(); }));
}

void HostViewModel::setServerState(const HostServerState& state) {
    if (state == serverState_) return;
    serverState_ = state;
    publishChange();
    for (const auto& weak : subscribers_) {
        if (auto subscriber = weak.lock()) {
            mainQueue_->async([weak, state] {
                if (auto alive = weak.lock()) alive->handler(state);
            });
        }
    }
}

// ---- Start and permissions.

void HostViewModel::refreshPermissions() {
    const bool screen = parts_.screenRecordingPermission && parts_.screenRecordingPermission();
    const bool accessibility = parts_.accessibilityPermission && parts_.accessibilityPermission();
    if (screen == hasScreenRecordingPermission_ && accessibility == hasAccessibilityPermission_) return;
    hasScreenRecordingPermission_ = screen;
    hasAccessibilityPermission_ = accessibility;
    publishChange();
}

void HostViewModel::startIfNeeded() {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    refreshPermissions();
    startPermissionPoll();
    isolatedSeatManager_->refreshStatus();
    if (hasAutoStarted_) return;
    hasAutoStarted_ = true;
    parts_.server->start();
    const auto& arguments = parts_.arguments;
    if (std::find(arguments.begin(), arguments.end(), "--auto-install-seat") != arguments.end() &&
        !isolatedSeatManager_->isInstalled()) {
        isolatedSeatManager_->startSetupAndInstall();
    }
}

void HostViewModel::requestScreenRecordingPermission() {
    if (parts_.requestScreenRecordingAccess) parts_.requestScreenRecordingAccess();
    openSettingsPage(screenRecordingSettingsURL);
    refreshPermissions();
}

void HostViewModel::requestAccessibilityPermission() {
    if (parts_.requestAccessibilityTrust) parts_.requestAccessibilityTrust();
    openSettingsPage(accessibilitySettingsURL);
    refreshPermissions();
}

void HostViewModel::openSettingsPage(std::string_view url) {
    if (!parts_.workspace || !UrlComponents::parse(url)) return;
    parts_.workspace->openURL(std::string(url), mainQueue_, [](bool) {});
}

void HostViewModel::startPermissionPoll() {
    if (permissionTimer_) permissionTimer_->cancel();
    permissionTimer_ = parts_.runtime.makeTimer(mainQueue_);
    const auto timer = permissionTimer_.get();
    permissionTimer_->setHandler([weak = weak_from_this(), timer] {
        auto self = weak.lock();
        if (!self || self->permissionTimer_.get() != timer) return;
        self->refreshPermissions();
        if (self->hasScreenRecordingPermission_ && self->hasAccessibilityPermission_) {
            self->permissionTimer_->cancel();
            self->permissionTimer_.reset();
        }
    });
    permissionTimer_->schedule(permissionPollInterval, permissionPollInterval);
}

// ---- Toast and simple actions.

void HostViewModel::showToast(const std::string& message, ToastKind kind) {
    toastMessage_ = message;
    toastKind_ = kind;
    publishChange();
    const uint64_t generation = ++toastGeneration_;
    mainQueue_->asyncAfter(toastDuration, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || self->toastGeneration_ != generation) return;
        self->toastMessage_.reset();
        self->publishChange();
    });
}

void HostViewModel::toggleServer() {
    if (!parts_.server->isRunning()) return parts_.server->start();
    // A listener failure leaves the running flag set while the page shows
    // "已停止" and offers "启动": in `error` the toggle restarts, so that the
    // start button never leaves the server stopped.
    const bool restart = serverState_.kind == HostServerState::Kind::error;
    // stop() waits for the server queue; the flags follow once it is done.
    actionQueue_->async([weak = weak_from_this(), server = parts_.server, restart] {
        server->stop();
        if (restart) server->start();
        if (auto self = weak.lock()) {
            self->onMain([](HostViewModel& model) {
                model.testVirtualDisplayActive_ = false;
                model.testVirtualDisplayID_.reset();
                model.testVirtualDisplayGeneration_.reset();
            });
        }
    });
}

void HostViewModel::resetPairingKey() {
    parts_.server->resetPairingKey();
    showToast("已生成新的配对密钥与二维码");
}

void HostViewModel::disconnectClient() {
    parts_.server->disconnectActiveClient();
    showToast("已断开当前客户端");
}

void HostViewModel::refreshNetworkEndpoints() {
    parts_.server->refreshNetworkEndpoints(true);
    showToast("已刷新网络地址 (LAN / IPv6 / Tailscale)");
}

void HostViewModel::copyToClipboard(const std::string& text, const std::string& label) {
    if (text.empty()) return;
    if (parts_.copyToPasteboard) parts_.copyToPasteboard(text);
    showToast("已复制" + label);
}

void HostViewModel::copyConnectionAddress() {
    const auto address = primaryConnectionAddress();
    if (!address) return showToast("暂无可拷贝的连接地址");
    copyToClipboard(*address, "连接地址");
}

// ---- Switches.

void HostViewModel::setPhysicalMouseFenceEnabled(bool enabled) {
    physicalMouseFenceEnabled_ = enabled;
    parts_.physicalMouseFence->setEnabled(enabled);
    physicalMouseFenceProtecting_ = parts_.physicalMouseFence->isCurrentlyProtecting();
    publishChange();
    appendLog(enabled ? "已开启物理鼠标防误入围栏（按住 ⌥ 可临时跨屏）" : "已关闭物理鼠标防误入围栏");
    showToast(enabled ? "已开启物理鼠标防误入围栏" : "已关闭物理鼠标围栏");
}

void HostViewModel::setPreferNewWindowOnVirtualStage(bool prefer) {
    preferNewWindowOnVirtualStage_ = prefer;
    parts_.appCatalog->setPreferNewWindowOnVirtualStage(prefer);
    publishChange();
    appendLog(prefer ? "已开启优先新建独立窗口（不抢主屏窗口）" : "已关闭优先新建独立窗口");
    showToast(prefer ? "iPad 打开应用将优先新建独立窗口" : "已切回直接调度现有窗口");
}

void HostViewModel::setMuteMacAudioWhileStreaming(bool enabled) {
    muteMacAudioWhileStreaming_ = enabled;
    parts_.audioMuteGuard->setEnabled(enabled);
    isMacAudioMutedByStream_ = parts_.audioMuteGuard->isCurrentlyMuting();
    publishChange();
    appendLog(enabled ? "已开启串流时自动静音 Mac 本机扬声器" : "已关闭串流自动静音（Mac 与接收端同时发声）");
    showToast(enabled ? "串流时将自动静音 Mac 扬声器" : "已关闭 Mac 自动静音");
}

void HostViewModel::setSyncNightShiftEnabled(bool enabled) {
    syncNightShiftEnabled_ = enabled;
    parts_.nightShiftFilter->setSyncEnabled(enabled);
    const auto state = parts_.nightShiftFilter->currentState();
    isSystemNightShiftActive_ = state.isNightShiftActive;
    systemNightShiftStrength_ = state.strength;
    publishChange();
    appendLog(enabled ? "已开启系统夜览色温同步到串流画面" : "已关闭串流夜览色温同步");
    showToast(enabled ? "串流画面已同步系统夜览色温" : "串流画面已恢复原色");
}

// ---- The isolated seat.

void HostViewModel::seatStatusChanged(const IsolatedSeatStatus& status) {
    if (status == isolatedSeatStatus_) return;
    isolatedSeatStatus_ = status;
    publishChange();
    parts_.server->broadcastIsolatedSeatStatus(status);
}

void HostViewModel::setupOrStartIsolatedSeat() {
    const auto state = isolatedSeatStatus_.state;
    if (state >= IsolatedSeatState::stopped && state <= IsolatedSeatState::suspended) {
        isolatedSeatManager_->startTask();
        showToast("正在启动独立席位 Mac...");
    } else {
        isolatedSeatManager_->startSetupAndInstall();
        showToast("已启动独立席位 macOS 安装流程");
    }
}

void HostViewModel::suspendIsolatedSeat() {
    onMain([](HostViewModel& self) { self.isolatedSeatManager_->suspend(); });
    showToast("正在休眠保存独立席位状态...");
}

void HostViewModel::stopIsolatedSeat() {
    onMain([](HostViewModel& self) { self.isolatedSeatManager_->stop(); });
    showToast("正在关闭独立席位 Mac...");
}

void HostViewModel::toggleIsolatedSeatPreview() {
    isolatedSeatManager_->setPreviewWindowVisible(!isolatedSeatManager_->isPreviewVisible());
    showToast(isolatedSeatManager_->status().isPreviewWindowVisible ? "已显示独立席位预览窗口"
                                                                    : "已切回隐形无干扰模式");
}

void HostViewModel::clearIsolatedSeatIPSWCache() {
    isolatedSeatManager_->performAction(IsolatedSeatAction::clearIPSWCache);
    showToast("已清理 macOS 安装镜像缓存");
}

// ---- Log, telemetry and the pairing code.

void HostViewModel::appendLog(const std::string& message) { log_->append(message); }

void HostViewModel::clearLogs() {
    log_->clear();
    publishChange();
}

bool HostViewModel::isDashboardVisible() const {
    return dashboardMountCount_ > 0 && parts_.dashboardWindowVisible && parts_.dashboardWindowVisible();
}

void HostViewModel::applyTelemetry(const HostSessionSnapshot& snapshot) {
    latestTelemetrySnapshot_ = snapshot;
    if ((!snapshot.isStreaming || isDashboardVisible()) && telemetryModel_.set(snapshot)) publishChange();
}

void HostViewModel::setDashboardVisible(bool visible) {
    if (!visible) {
        dashboardMountCount_ = std::max(0, dashboardMountCount_ - 1);
        return;
    }
    ++dashboardMountCount_;
    pushTelemetryIfVisible();
}

void HostViewModel::pushTelemetryIfVisible() {
    if ((isDashboardVisible() || !latestTelemetrySnapshot_.isStreaming) &&
        telemetryModel_.set(latestTelemetrySnapshot_)) {
        publishChange();
    }
}

void HostViewModel::refreshQRCode(const HostEndpointRecord& record) {
    const std::string link = record.toPairingURI();
    const auto code = encodeQRCode(link);
    qrImage_ = code ? std::optional<RgbaImage>(renderQRCode(*code, 10)) : std::nullopt;
    publishChange();
    if (parts_.onPairingCode) parts_.onPairingCode(link, code, qrImage_);
}

}  // namespace orvane
