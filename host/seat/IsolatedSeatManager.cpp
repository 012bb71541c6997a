#include "host/seat/IsolatedSeatManager.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/common/Check.h"

namespace orvane {

namespace {

constexpr int64_t bytesPerMB = 1'048'576;

std::vector<std::string> shareNames(const IsolatedSeatConfig& config) {
    std::vector<std::string> names{"HostApps", "OrvaneSeat"};
    for (const auto& [name, path] : config.sharedFolderPaths) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::shared_ptr<IsolatedSeatManager> IsolatedSeatManager::create(Parts parts) {
    auto manager = std::make_shared<IsolatedSeatManager>(Passkey{}, std::move(parts));
    manager->start();
    return manager;
}

IsolatedSeatManager::IsolatedSeatManager(Passkey, Parts parts)
    : runtime_(parts.runtime),
      mainQueue_(parts.runtime.mainQueue()),
      parts_(std::move(parts)),
      store_(parts_.store, runtime_.clock()),
      config_(store_.loadOrCreateConfig()) {
    guestBridge_ = SeatGuestBridgeServer::create({.runtime = runtime_,
                                                  .network = parts_.network,
                                                  .expectedToken = config_.agentSecretToken,
                                                  .port = parts_.bridgePort,
                                                  .bindAddress = parts_.bridgeBindAddress,
                                                  .descriptors = parts_.descriptors});
    status_ = IsolatedSeatStatus(IsolatedSeatState::unsupported, 0, "", config_.cpuCount, config_.memoryGB,
                                 config_.diskGB, false, false, shareNames(config_), false, 0, 0,
                                 config_.lastDisplayWidthPx, config_.lastDisplayHeightPx);
}

void IsolatedSeatManager::start() {
    const std::weak_ptr<IsolatedSeatManager> weak = weak_from_this();
    inputBridge_ = std::make_shared<IsolatedSeatInputBridge>(
        IsolatedSeatInputBridge::Parts{.mainQueue = mainQueue_,
                                       .clock = runtime_.clock(),
                                       .surfaceWindowProvider = [weak]() -> IsolatedSeatSurfaceWindow* {
                                           auto self = weak.lock();
                                           return self ? self->surfaceWindow_.get() : nullptr;
                                       },
                                       .guestBridge = guestBridge_});
    // The bridge calls from its own queue: each call becomes a main-queue
    // task that holds the manager weakly.
    guestBridge_->setOnConnectionChanged([queue = mainQueue_, weak](bool connected, std::optional<std::string> name) {
        postToMain(queue, weak,
                   [connected, name](IsolatedSeatManager& self) { self.connectionChanged(connected, name); });
    });
    guestBridge_->setOnGuestPushControl([queue = mainQueue_, weak](const ControlMessage& message) {
        postToMain(queue, weak, [message](IsolatedSeatManager& self) {
            if (self.onGuestPushControl_) self.onGuestPushControl_(message);
        });
    });
    guestBridge_->setOnLog([queue = mainQueue_, weak](const std::string& line) {
        postToMain(queue, weak, [line](IsolatedSeatManager& self) { self.log(line); });
    });
    guestBridge_->start();
    store_.syncGuestHelperAssets(config_, parts_.bridgePort, parts_.bridgePort);
    refreshStatus();
    startDownloadMonitor();
}

IsolatedSeatManager::~IsolatedSeatManager() {
    if (parts_.installer) parts_.installer->cancel();
    if (activeDownloadSession_) activeDownloadSession_->cancel();
    if (ipswMonitorTimer_) ipswMonitorTimer_->cancel();
    guestBridge_->stop();
}

template <class F>
void IsolatedSeatManager::onMain(F&& work) {
    postToMain(mainQueue_, weak_from_this(), std::forward<F>(work));
}

void IsolatedSeatManager::refreshStatus() {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    const auto probe = store_.probeIPSWCache(std::nullopt);
    status_.cpuCount = config_.cpuCount;
    status_.memoryGB = config_.memoryGB;
    status_.diskGB = config_.diskGB;
    status_.guestAgentConnected = guestBridge_->isGuestConnected();
    status_.isPreviewWindowVisible = isPreviewVisible();
    status_.sharedFolderNames = shareNames(config_);
    status_.ipswCached = probe.isComplete;
    status_.ipswDownloadedMB = probe.currentBytes / bytesPerMB;
    status_.ipswTotalMB = probe.expectedBytes / bytesPerMB;
    status_.guestDisplayWidthPx = config_.lastDisplayWidthPx;
    status_.guestDisplayHeightPx = config_.lastDisplayHeightPx;
    // A running machine's state is the start's and the stop's to tell, and a
    // running installation owns the state, its progress and its text.
    if (!virtualMachine_ && !isInstalling()) setIdleState();
    emitIfChanged();
}

void IsolatedSeatManager::startTask() {
    onMain([](IsolatedSeatManager& self) {
        if (self.parts_.makeGuestMachine) return self.startGuestMachine();
        const std::string text = "启动独立席位失败：" + std::string(unsupportedHardwareText);
        self.status_.state = IsolatedSeatState::error;
        self.status_.statusMessage = text;
        self.log(text);
        self.emitIfChanged();
    });
}

void IsolatedSeatManager::performAction(IsolatedSeatAction action) {
    switch (action) {
        case IsolatedSeatAction::setupAndInstall: return startSetupAndInstall();
        case IsolatedSeatAction::start: return startTask();
        case IsolatedSeatAction::suspend: return onMain([](IsolatedSeatManager& self) { self.suspend(); });
        case IsolatedSeatAction::stop: return onMain([](IsolatedSeatManager& self) { self.stop(); });
        case IsolatedSeatAction::togglePreviewWindow: return setPreviewWindowVisible(!isPreviewVisible());
        case IsolatedSeatAction::clearIPSWCache: {
            const int64_t freed = store_.clearIPSWCache();
            log(fmt::format("已清理 macOS IPSW 缓存，释放 {:.2f} GB 空间。",
                            static_cast<double>(freed) / 1073741824.0));
            return refreshStatus();
        }
    }
}

IsolatedSeatSurfaceWindow& IsolatedSeatManager::surfaceWindow() {
    if (surfaceWindow_) return *surfaceWindow_;
    surfaceWindow_ = std::make_unique<IsolatedSeatSurfaceWindow>(
        IsolatedSeatSurfaceWindow::Parts{.appWindows = parts_.appWindows, .screens = parts_.screens},
        Size{static_cast<double>(config_.lastDisplayWidthPx), static_cast<double>(config_.lastDisplayHeightPx)},
        config_.lastScaleFactor);
    // The window is the manager's and calls back synchronously on the main
    // queue; the weak hold keeps a late call from reaching a manager that went.
    const std::weak_ptr<IsolatedSeatManager> weak = weak_from_this();
    surfaceWindow_->onPreviewVisibilityChanged = [weak](bool visible) {
        auto self = weak.lock();
        if (!self) return;
        self->status_.isPreviewWindowVisible = visible;
        self->emitIfChanged();
    };
    surfaceWindow_->onCaptureGeometryChanged = [weak] {
        auto self = weak.lock();
        if (self && self->onCaptureGeometryChanged_) self->onCaptureGeometryChanged_();
    };
    return *surfaceWindow_;
}

void IsolatedSeatManager::setPreviewWindowVisible(bool visible) {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    if (!parts_.appWindows) {
        log("这个桌面上没有预览窗口。");
        return;
    }
    auto& window = surfaceWindow();
    if (virtualMachine_) {
        window.vmView().virtualMachine = virtualMachine_;
        window.vmView().isFirstResponder = true;
        if (window.isPreviewVisible()) {
            window.window().makeKeyAndOrderFront();
        } else {
            window.applyHiddenMode();
        }
    }
    window.setPreviewVisible(visible);
    status_.isPreviewWindowVisible = window.isPreviewVisible();
    emitIfChanged();
}

void IsolatedSeatManager::injectInput(const InputEvent& event) {
    if (inputBridge_) inputBridge_->inject(event);
}

void IsolatedSeatManager::releaseAllInputs() {
    if (inputBridge_) inputBridge_->releaseAllInputs();
}

void IsolatedSeatManager::connectionChanged(bool connected, const std::optional<std::string>& name) {
    status_.guestAgentConnected = connected;
    // The probe boot under KVM got as far as the agent: KVM works here.
    if (connected && kvmProbe_ && virtualMachine_) rememberAccelerator(GuestAccelerator::kvm);
    if (connected && name) {
        status_.statusMessage = "独立席位运行中 · 增强助手已连入（" + *name + "）";
    } else if (status_.state == IsolatedSeatState::running) {
        status_.statusMessage = std::string(runningMessage);
    }
    emitIfChanged();
}

void IsolatedSeatManager::setOnGuestPushControl(std::function<void(const ControlMessage&)> callback) {
    onGuestPushControl_ = std::move(callback);
}

void IsolatedSeatManager::setOnCaptureGeometryChanged(std::function<void()> callback) {
    onCaptureGeometryChanged_ = std::move(callback);
}

bool IsolatedSeatManager::sendInputEventToGuest(ByteView serializedEvent) {
    if (!guestBridge_->isGuestConnected()) return false;
    guestBridge_->sendInputBytes(serializedEvent);
    return true;
}

void IsolatedSeatManager::forwardControl(const ControlMessage& message, std::chrono::milliseconds timeout,
                                         GuestAnswer completion) {
    guestBridge_->forwardControl(message, std::min<std::chrono::milliseconds>(timeout, guestAnswerTimeout),
                                 std::move(completion));
}

void IsolatedSeatManager::ensureRunning(int64_t, int64_t, double, std::function<void(RunningResult)> completion) {
    onMain([completion = std::move(completion)](IsolatedSeatManager& self) mutable {
        if (!completion) completion = [](RunningResult) {};
        if (!self.parts_.makeGuestMachine) return completion(std::unexpected(IsolatedSeatError::unsupportedHardware));
        if (!self.store_.isInstalled()) return completion(std::unexpected(IsolatedSeatError::notInstalled));
        if (self.virtualMachine_ && self.status_.state == IsolatedSeatState::running) {
            return completion(self.captureWindowID());
        }
        self.runningWaiters_.push_back(std::move(completion));
        if (!self.virtualMachine_) self.startGuestMachine();
    });
}

uint32_t IsolatedSeatManager::captureWindowID() const { return surfaceWindow_ ? surfaceWindow_->captureWindowID() : 0; }

std::optional<Rect> IsolatedSeatManager::captureContentSourceRect() const {
    return surfaceWindow_ ? surfaceWindow_->captureContentSourceRect() : std::nullopt;
}

void IsolatedSeatManager::keepDownload(std::shared_ptr<RestoreImageDownload> session,
                                       std::shared_ptr<IPSWDownloadDelegate> delegate) {
    if (activeDownloadSession_) activeDownloadSession_->cancel();
    activeDownloadSession_ = std::move(session);
    activeDownloadDelegate_ = std::move(delegate);
}

void IsolatedSeatManager::emitIfChanged() {
    if (lastEmittedStatus_ == status_) return;
    lastEmittedStatus_ = status_;
    if (onStatusChanged) onStatusChanged(status_);
}

void IsolatedSeatManager::log(const std::string& message) const {
    if (onLog) onLog(std::string(logPrefix) + message);
}

}  // namespace orvane
